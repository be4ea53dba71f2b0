#include "kestrum_sys/args.hpp"

#include "kestrum_sys/proc.hpp"

namespace kestrum_sys::args {

// Both programs read their command line the same way.
std::vector<std::string> utf8(int argc, char** argv) { return proc::args(argc, argv); }

}  // namespace kestrum_sys::args
