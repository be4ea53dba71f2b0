#include "kestrum_manager/cli.hpp"
#include "kestrum_sys/args.hpp"

int main(int argc, char** argv) {
    return kestrum_manager::main(kestrum_sys::args::utf8(argc, argv));
}
