#include <cstdio>

int main() {
    std::puts("kestrum-launcher 0.1.0");
    return 0;
}
