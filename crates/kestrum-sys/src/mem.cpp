#include "kestrum_sys/mem.hpp"

#include <atomic>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrum_sys::mem {

namespace {
// Below this a freed block stays with the allocator for the next answer, as it should.
constexpr std::size_t large = 1 << 20;
}  // namespace

void give_back(std::size_t bytes) {
    if (bytes < large) return;
#if defined(__GLIBC__)
    // One trim at a time is enough: a trim walks every arena.
    static std::atomic<bool> busy{false};
    if (busy.exchange(true)) return;
    ::malloc_trim(0);
    busy.store(false);
#endif
}

}  // namespace kestrum_sys::mem
