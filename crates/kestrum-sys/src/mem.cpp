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
    // One trim at a time is enough, since a trim walks every arena; but one asked for while
    // another runs is run again by the thread that holds it, or memory freed just after that
    // trim's walk would stay with the process.
    static std::atomic<bool> busy{false}, wanted{false};
    wanted.store(true);
    while (wanted.load()) {
        if (busy.exchange(true)) return;
        while (wanted.exchange(false)) ::malloc_trim(0);
        busy.store(false);
    }
#endif
}

void large_blocks_apart() {
#if defined(__GLIBC__)
    (void)::mallopt(M_MMAP_THRESHOLD, 256 << 10);
#endif
}

}  // namespace kestrum_sys::mem
