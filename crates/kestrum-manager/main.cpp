#include <cstdio>

int main() {
    std::puts("kestrum-manager 0.1.0");
    return 0;
}
