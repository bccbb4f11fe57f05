// Result buffers of many megabytes. Touching fresh memory page by page costs
// more than the arithmetic of a cheap kernel (a page fault per 4 KiB, taken
// under the process's memory lock, so parallel writers queue up); asking the
// kernel for huge pages before the first touch makes that cost small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qor/engine/memory.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qor {

// A vector of `size` zeros whose storage is advised as huge pages when it is
// large (the advice is only a hint; without it the result is the same). A
// size beyond physical memory is refused before anything is allocated.
template <class T>
std::vector<T> large_zeroed(std::size_t size) {
    check_allocation<T>({size});
    std::vector<T> v;
    v.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t bytes = size * sizeof(T);
    if (bytes >= 2 * huge) {
        const auto begin = reinterpret_cast<std::uintptr_t>(v.data());
        const std::uintptr_t first = (begin + huge - 1) & ~(std::uintptr_t{huge} - 1);
        const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{huge} - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    v.resize(size);
    return v;
}

}  // namespace qor
