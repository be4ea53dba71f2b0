#pragma once
// Secure random bytes from the operating system (getrandom, BCryptGenRandom). There is no
// weaker fallback: when the system source fails, the caller gets the error.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace kestrum_sys::random {

// Fills every byte of the buffer from the system's secure random source, or gives the reason
// it could not.
std::expected<void, std::string> fill(std::span<unsigned char> buf);

}  // namespace kestrum_sys::random
