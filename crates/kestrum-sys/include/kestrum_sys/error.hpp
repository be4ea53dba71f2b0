#pragma once
// The system's own words for a failed call: the one formatter of error codes, so a failure
// reads the same whichever part of the platform layer reports it.
#include <string>

namespace kestrum_sys::error {

// The system's message for an error code (errno on POSIX; GetLastError or WSAGetLastError on
// Windows) as one line, without the line break and closing period Windows adds; "system error
// N" when the system has no message for it.
std::string text(long code);

}  // namespace kestrum_sys::error
