/*
 * Prepares the console for UTF-8, then lets kestrum_manager::main decide the exit code.
 */
#include "kestrum_manager/cli.hpp"
#include "kestrum_sys/args.hpp"
#include "kestrum_sys/proc.hpp"

int main(int argc, char** argv) {
    kestrum_sys::proc::utf8_console();
    return kestrum_manager::main(kestrum_sys::args::utf8(argc, argv));
}
