#include "kestrum_manager/front/cli.hpp"
#include "kestrum_sys/args.hpp"
#include "kestrum_sys/mem.hpp"
#include "kestrum_sys/proc.hpp"

int main(int argc, char** argv) {
    kestrum_sys::proc::utf8_console();
    // The server's folder listings and plans can be large and built on many threads at once.
    kestrum_sys::mem::large_blocks_apart();
    return kestrum_manager::main(kestrum_sys::args::utf8(argc, argv));
}
