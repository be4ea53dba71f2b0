#include "kestrum_sys/fs.hpp"

#include <utility>

// What writing does the same way on every system; the system's own bodies are in
// posix/fs_write.cpp and windows/fs_write.cpp.
namespace kestrum_sys::fs {

WFile::WFile(WFile&& other) noexcept { take(other); }

WFile& WFile::operator=(WFile&& other) noexcept {
    if (this != &other) {
        (void)close();
        take(other);
    }
    return *this;
}

WFile::~WFile() { (void)close(); }

}  // namespace kestrum_sys::fs
