// The data-parallel pool: OpenMP's, created by the runtime on first use and
// sized by the number of logical CPUs unless OMP_NUM_THREADS says otherwise.
// The calling thread takes part in every loop and returns when it is done.
//
// Results never depend on the number of threads: each output element is
// produced by exactly one worker, and a body must compute an element the same
// way whichever worker runs it. Bodies must not throw and must not touch
// interpreter objects.
//
// In a process created by fork() after the parent had used the pool, OpenMP's
// runtime would wait forever for worker threads that were not copied; there
// every loop runs on the calling thread instead (same results).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <span>

#include "qor/engine/interrupt.hpp"

namespace qor::parallel {

// False in a child forked after this process used the pool.
bool available() noexcept;

// Marks the pool as used (so that forked children fall back to sequential
// loops); called by the loops below before they start a parallel region.
void note_pool_use() noexcept;

// Workers a parallel region started now would use.
int max_threads() noexcept;

// True on a worker of a running parallel loop. A loop started there would be
// a nested region, which the runtime gives a single thread anyway; running it
// inline gives the same results without the cost of creating that team on
// every call (a scan running whole integrations per worker calls the
// row-parallel right-hand side thousands of times).
bool in_parallel() noexcept;

// Calls body(begin, end) for consecutive chunks [begin, end) of `chunk`
// indices covering [0, n). When n >= min_parallel (and the pool is
// available) the chunks are spread over the pool; otherwise they run in
// order on the calling thread. Pass min_parallel = 0 for loops that always
// use the pool.
template <class Body>
void for_chunks(std::size_t n, std::size_t chunk, std::size_t min_parallel, Body&& body) {
    if (n == 0) return;
    if (chunk == 0) chunk = 1;
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    if (n_chunks > 1 && n >= min_parallel && available() && !in_parallel() && max_threads() > 1) {
        note_pool_use();
        const long long count = static_cast<long long>(n_chunks);
#pragma omp parallel for schedule(dynamic, 1)
        for (long long c = 0; c < count; ++c) {
            const std::size_t begin = static_cast<std::size_t>(c) * chunk;
            body(begin, std::min(n, begin + chunk));
        }
        return;
    }
    for (std::size_t begin = 0; begin < n; begin += chunk) body(begin, std::min(n, begin + chunk));
}

// True on the thread that started the running parallel loop (or outside any).
bool is_caller() noexcept;

// for_chunks for loops that can run long: stops early when the call is
// interrupted (see interrupt.hpp) and then returns false, with some chunks
// not run. The caller asks before each of its chunks (a chunk should be
// worth a few nanoseconds' question); every thread skips its remaining
// chunks once the stop is seen, and Polls nested in a body see it too.
template <class Body>
[[nodiscard]] bool for_chunks_polled(std::size_t n, std::size_t chunk, std::size_t min_parallel, Body&& body) {
    if (n == 0) return true;
    if (chunk == 0) chunk = 1;
    const std::size_t n_chunks = (n + chunk - 1) / chunk;
    if (n_chunks > 1 && n >= min_parallel && available() && !in_parallel() && max_threads() > 1) {
        note_pool_use();
        std::atomic<bool> stopped{false};
        const long long count = static_cast<long long>(n_chunks);
#pragma omp parallel
        {
            const interrupt::StopScope scope(&stopped);
            const bool caller = is_caller();
#pragma omp for schedule(dynamic, 1)
            for (long long c = 0; c < count; ++c) {
                if (stopped.load(std::memory_order_relaxed)) continue;
                // Sets `stopped` for every thread when the caller sees the stop.
                if (caller && interrupt::requested()) continue;
                const std::size_t begin = static_cast<std::size_t>(c) * chunk;
                body(begin, std::min(n, begin + chunk));
            }
        }
        return !stopped.load();
    }
    // On one thread too, a Poll nested in a chunk that sees the stop sets
    // the flag, so a cut in the last chunk is reported.
    std::atomic<bool> stopped{false};
    const interrupt::StopScope scope(&stopped);
    interrupt::Poll poll;
    for (std::size_t begin = 0; begin < n && !stopped.load(std::memory_order_relaxed); begin += chunk) {
        if (poll.stop()) return false;
        body(begin, std::min(n, begin + chunk));
    }
    return !stopped.load();
}

// Calls body(i) for every i in [0, n); parallel under the same rule, in
// static blocks of contiguous indices.
template <class Body>
void for_each(std::size_t n, std::size_t min_parallel, Body&& body) {
    if (n == 0) return;
    if (n > 1 && n >= min_parallel && available() && !in_parallel() && max_threads() > 1) {
        note_pool_use();
        const long long count = static_cast<long long>(n);
#pragma omp parallel for schedule(static)
        for (long long i = 0; i < count; ++i) body(static_cast<std::size_t>(i));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) body(i);
}

// Finiteness and, when asked (want_zero), all-zero-ness (-0.0 counting as
// zero) of a large array, scanned in blocks on the pool. Only booleans come
// out, so the result cannot depend on the number of threads; `zero` is false
// when not asked for.
struct ArrayScan {
    bool finite;
    bool zero;
};
ArrayScan scan_finite_zero(std::span<const double> x, bool want_zero) noexcept;

}  // namespace qor::parallel
