#pragma once
// Handing freed memory back to the system.
#include <cstddef>

namespace kestrum_sys::mem {

// After an answer that held `bytes` in memory: when that was a large amount, asks the
// allocator to return its free pages to the system (malloc_trim with glibc), so that the
// peak of a burst of large answers does not stay with the process. Cheap for small amounts.
void give_back(std::size_t bytes);

// From now on every block of 256 KiB or more is a mapping of its own, unmapped when freed
// (M_MMAP_THRESHOLD with glibc, which also keeps the allocator from raising that bound as it
// goes): a trim cannot hand back the free top of a thread's arena, so large answers built on
// many threads at once would otherwise stay with the process. Call once at start-up.
void large_blocks_apart();

}  // namespace kestrum_sys::mem
