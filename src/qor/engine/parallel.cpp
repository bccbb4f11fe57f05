/*
 * Decides whether OpenMP may be used and scans arrays in parallel. note_pool_use registers a fork
 * handler once. In a forked child that handler sets a flag, after which available reports false
 * and max_threads returns 1. scan_finite_zero splits the array into blocks handed to for_chunks,
 * and each block raises shared atomic flags.
 */
#include "qor/engine/parallel.hpp"

#include <omp.h>
#include <pthread.h>

#include <atomic>

#include "qor/engine/simd.hpp"

namespace qor::parallel {
namespace {

// Relaxed ordering suffices: the flag is only ever set.
std::atomic<bool> g_in_forked_child{false};

void on_fork_child() noexcept { g_in_forked_child.store(true, std::memory_order_relaxed); }

}  // namespace

bool available() noexcept { return !g_in_forked_child.load(std::memory_order_relaxed); }

void note_pool_use() noexcept {
    // Registered once, on the first parallel loop: a child forked before the
    // pool ever ran keeps full use of OpenMP.
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, &on_fork_child);
        return true;
    }();
    (void)registered;
}

int max_threads() noexcept { return available() ? omp_get_max_threads() : 1; }

ArrayScan scan_finite_zero(std::span<const double> x, bool want_zero) noexcept {
    constexpr std::size_t block = std::size_t{1} << 15;
    // Rounds up, e.g. 70000 values give 3 blocks.
    const std::size_t n_blocks = (x.size() + block - 1) / block;
    std::atomic<bool> non_finite{false};
    std::atomic<bool> non_zero{false};
    for_chunks(n_blocks, 1, 8, [&](std::size_t b0, std::size_t b1) {
        for (std::size_t b = b0; b < b1; ++b) {
            const std::size_t begin = b * block;
            // The last block is shorter: 4464 values in that example.
            const std::size_t count = std::min(block, x.size() - begin);
            const double* p = x.data() + begin;
            if (!simd::all_finite(p, count)) non_finite.store(true, std::memory_order_relaxed);
            if (want_zero && !simd::all_zero(p, count)) non_zero.store(true, std::memory_order_relaxed);
        }
    });
    // An empty array gives {true, want_zero}, and zero is reported false whenever it was not asked
    // for.
    return {!non_finite.load(), want_zero && !non_zero.load()};
}
bool in_parallel() noexcept { return omp_in_parallel() != 0; }

bool is_caller() noexcept { return omp_get_thread_num() == 0; }

}  // namespace qor::parallel
