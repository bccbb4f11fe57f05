// Honest memory errors. Linux hands out address space it does not have
// (overcommit): a result of many gigabytes is "allocated" at once and the
// process is killed later, while the zeros are written page by page. Every
// allocation whose size a caller chooses (matrices of n*n, windows times
// pairs, result buffers of many megabytes) is therefore checked first against
// the machine's physical memory, before any work, and refused as the memory
// exhaustion it is, with the size named. The binding layer turns the refusal
// into MemoryError carrying the message.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>

namespace qor {

// The machine's physical memory in bytes (read once; 0 when unknown, and then
// nothing is refused here).
std::size_t physical_memory() noexcept;

// An allocation refused before it was tried; what() names the size.
class OutOfMemory : public std::bad_alloc {
public:
    OutOfMemory(std::size_t bytes, bool overflowed) noexcept;
    const char* what() const noexcept override { return message_; }
    std::size_t bytes() const noexcept { return bytes_; }

private:
    std::size_t bytes_;
    char message_[200];
};

// Throws OutOfMemory when `bytes` exceed physical memory.
void check_allocation_bytes(std::size_t bytes);

// Throws OutOfMemory when one buffer of `factors` multiplied together elements
// of T would exceed physical memory (a product that overflows counts as such).
template <class T>
std::size_t check_allocation(std::initializer_list<std::size_t> factors) {
    std::size_t count = 1;
    bool overflow = false;
    for (const std::size_t f : factors) overflow = overflow || __builtin_mul_overflow(count, f, &count);
    std::size_t bytes = 0;
    if (overflow || __builtin_mul_overflow(count, sizeof(T), &bytes)) throw OutOfMemory(0, true);
    check_allocation_bytes(bytes);
    return count;
}

}  // namespace qor
