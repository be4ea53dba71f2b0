#pragma once
// The program's arguments as UTF-8, never through the Windows narrow code page.
#include <string>
#include <vector>

namespace kestrum_sys::args {

// The arguments after the program's own name. On Windows they are read again from the wide
// command line, so names outside the code page survive; elsewhere argv is taken as it is.
std::vector<std::string> utf8(int argc, char** argv);

}  // namespace kestrum_sys::args
