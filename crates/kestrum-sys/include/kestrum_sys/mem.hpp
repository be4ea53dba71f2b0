#pragma once
// Handing freed memory back to the system.
#include <cstddef>

namespace kestrum_sys::mem {

// After an answer that held `bytes` in memory: when that was a large amount, asks the
// allocator to return its free pages to the system (malloc_trim with glibc), so that the
// peak of a burst of large answers does not stay with the process. Cheap for small amounts.
void give_back(std::size_t bytes);

}  // namespace kestrum_sys::mem
