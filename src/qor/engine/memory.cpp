/*
 * Reads the machine's physical memory once and caches it, then refuses allocations larger than
 * that by throwing OutOfMemory, whose fixed message buffer names the requested size or, when the
 * size overflowed, the size_t limit.
 */
#include "qor/engine/memory.hpp"

#include <cstdio>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace qor {

std::size_t physical_memory() noexcept {
    // A function-local static, so the sysconf query runs once, on the first call; any failure or
    // unsupported platform yields 0.
    static const std::size_t bytes = [] {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page = sysconf(_SC_PAGESIZE);
        if (pages > 0 && page > 0) return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page);
#endif
        return std::size_t{0};
    }();
    return bytes;
}

OutOfMemory::OutOfMemory(std::size_t bytes, bool overflowed) noexcept : bytes_(bytes) {
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    // An overflowed request has no meaningful byte count, so the message names the largest size_t
    // instead.
    if (overflowed) {
        std::snprintf(message_, sizeof message_,
                      "cannot allocate the requested buffer: its size exceeds %zu bytes", static_cast<std::size_t>(-1));
    } else {
        std::snprintf(message_, sizeof message_,
                      "cannot allocate %zu bytes (%.1f GiB): more than the machine's %.1f GiB of physical memory",
                      bytes, static_cast<double>(bytes) / gib, static_cast<double>(physical_memory()) / gib);
    }
}

void check_allocation_bytes(std::size_t bytes) {
    const std::size_t limit = physical_memory();
    // A limit of 0 means unknown, so nothing is refused.
    if (limit != 0 && bytes > limit) throw OutOfMemory(bytes, false);
}

}  // namespace qor
