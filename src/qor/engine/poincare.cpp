#include "qor/engine/poincare.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"

namespace qor {
namespace {

// Segments per task. Fixed, so that the crossings found by a task, and the
// order in which the tasks' lists are concatenated, never depend on the
// number of threads.
constexpr std::size_t SEGMENTS_PER_TASK = 16384;
constexpr std::size_t MIN_PARALLEL_SEGMENTS = 65536;

struct TaskCrossings {
    std::vector<double> points;
    std::vector<double> times;
};

// Runs find(begin, end, out) over consecutive blocks of the segments
// 0 .. n_segments-1 and concatenates the blocks' crossings in segment order.
template <class Find>
PoincareCrossings collect_crossings(std::size_t n_segments, std::size_t dim, Find&& find) {
    PoincareCrossings result;
    if (n_segments == 0) return result;
    const std::size_t n_tasks = (n_segments + SEGMENTS_PER_TASK - 1) / SEGMENTS_PER_TASK;
    std::vector<TaskCrossings> per_task(n_tasks);
    // A task's lists grow inside the pool, where no exception may escape;
    // running out of memory there is reported once the loop is over.
    std::atomic<bool> out_of_memory{false};
    parallel::for_chunks(n_segments, SEGMENTS_PER_TASK, MIN_PARALLEL_SEGMENTS,
                         [&](std::size_t begin, std::size_t end) {
                             try {
                                 find(begin, end, per_task[begin / SEGMENTS_PER_TASK]);
                             } catch (const std::bad_alloc&) {
                                 out_of_memory.store(true, std::memory_order_relaxed);
                             }
                         });
    if (out_of_memory.load()) throw std::bad_alloc();
    std::size_t total = 0;
    for (const TaskCrossings& tc : per_task) total += tc.times.size();
    result.count = total;
    result.points.reserve(total * dim);
    result.times.reserve(total);
    for (const TaskCrossings& tc : per_task) {
        result.points.insert(result.points.end(), tc.points.begin(), tc.points.end());
        result.times.insert(result.times.end(), tc.times.begin(), tc.times.end());
    }
    return result;
}

// Signed distances of samples first .. first+count-1 to the plane. D is the
// dimension when it is a small compile-time constant (the loop over samples
// then vectorises), 0 for the general loop; both add the products in
// component order, so a sample's distance does not depend on the task.
template <std::size_t D>
void signed_distances(const double* x, std::size_t d_runtime, const double* nh, double offset, std::size_t first,
                      std::size_t count, double* out) {
    const std::size_t d = D != 0 ? D : d_runtime;
    const double* base = x + first * d;
    if constexpr (D != 0) {
#pragma omp simd
        for (std::size_t s = 0; s < count; ++s) {
            double acc = 0.0;
#pragma GCC unroll 4
            for (std::size_t k = 0; k < D; ++k) acc += base[s * D + k] * nh[k];
            out[s] = acc - offset;
        }
    } else {
        for (std::size_t s = 0; s < count; ++s) {
            double acc = 0.0;
            for (std::size_t k = 0; k < d; ++k) acc += base[s * d + k] * nh[k];
            out[s] = acc - offset;
        }
    }
}

// Segments s (first <= s < first+count) whose distances sigma[s-first],
// sigma[s-first+1] pass the direction's test, appended in order.
template <class Test>
void scan_segments(const double* sigma, std::size_t first, std::size_t count, Test&& test,
                   std::vector<std::size_t>& hits) {
    for (std::size_t s = 0; s < count; ++s) {
        if (test(sigma[s], sigma[s + 1])) hits.push_back(first + s);
    }
}

}  // namespace

Result<PoincareCrossings> poincare_section(std::span<const double> traj, std::size_t t, std::size_t d,
                                           std::span<const double> normal, double offset,
                                           CrossingDirection direction) {
    std::size_t td = 0;
    if (__builtin_mul_overflow(t, d, &td) || traj.size() != td)
        return QorError::invalid_dimension("trajectory must hold t*d values");
    if (normal.size() != d) return QorError::invalid_dimension("normal must hold d values");
    double norm_sq = -0.0;
    for (const double v : normal) norm_sq += v * v;
    const double norm = std::sqrt(norm_sq);
    if (norm < 1e-15) return QorError::invalid_config("normal vector has zero length");
    std::vector<double> unit(d);
    for (std::size_t k = 0; k < d; ++k) unit[k] = normal[k] / norm;

    const double* x = traj.data();
    const double* nh = unit.data();
    const std::size_t n_segments = t > 0 ? t - 1 : 0;
    return collect_crossings(n_segments, d, [&](std::size_t begin, std::size_t end, TaskCrossings& out) {
        // The distance at the block's end is computed again by the next
        // block, by the same code, so both see the same value.
        const std::size_t count = end - begin;
        std::vector<double> sigma(count + 1);
        switch (d) {
            case 1: signed_distances<1>(x, d, nh, offset, begin, count + 1, sigma.data()); break;
            case 2: signed_distances<2>(x, d, nh, offset, begin, count + 1, sigma.data()); break;
            case 3: signed_distances<3>(x, d, nh, offset, begin, count + 1, sigma.data()); break;
            case 4: signed_distances<4>(x, d, nh, offset, begin, count + 1, sigma.data()); break;
            default: signed_distances<0>(x, d, nh, offset, begin, count + 1, sigma.data()); break;
        }
        std::vector<std::size_t> hits;
        switch (direction) {
            case CrossingDirection::Positive:
                scan_segments(sigma.data(), begin, count, [](double a, double b) { return a < 0.0 && b >= 0.0; }, hits);
                break;
            case CrossingDirection::Negative:
                scan_segments(sigma.data(), begin, count, [](double a, double b) { return a > 0.0 && b <= 0.0; }, hits);
                break;
            case CrossingDirection::Both:
                scan_segments(sigma.data(), begin, count, [](double a, double b) { return a * b < 0.0; }, hits);
                break;
        }
        out.points.reserve(hits.size() * d);
        out.times.reserve(hits.size());
        for (const std::size_t s : hits) {
            const double sa = sigma[s - begin];
            const double diff = sigma[s - begin + 1] - sa;
            const double alpha = std::fabs(diff) > 1e-15 ? -sa / diff : 0.5;
            const double* xa = x + s * d;
            const double* xb = xa + d;
            for (std::size_t k = 0; k < d; ++k) out.points.push_back(xa[k] + alpha * (xb[k] - xa[k]));
            out.times.push_back(static_cast<double>(s) + alpha);
        }
    });
}

Result<PoincareCrossings> phase_poincare(std::span<const double> phases, std::size_t t, std::size_t n,
                                         std::size_t oscillator_idx, double section_phase) {
    std::size_t tn = 0;
    if (__builtin_mul_overflow(t, n, &tn) || phases.size() != tn)
        return QorError::invalid_dimension("phases must hold t*n values");
    if (oscillator_idx >= n) return QorError::invalid_dimension("oscillator_idx must be < n");
    if (t == 0) return QorError::invalid_dimension("t must be at least 1");

    const double* th = phases.data();
    // The unwrapping is a running sum, so it stays sequential; the section
    // tests below are independent per segment.
    std::vector<double> unwrapped(t);
    unwrapped[0] = th[oscillator_idx];
    for (std::size_t s = 1; s < t; ++s) {
        const double delta = th[s * n + oscillator_idx] - th[(s - 1) * n + oscillator_idx];
        unwrapped[s] = unwrapped[s - 1] + delta - TWO_PI * std::round(delta / TWO_PI);
    }
    const double* u = unwrapped.data();
    const auto relative = [&](std::size_t s) {
        return std::fmod(std::fmod(u[s] - section_phase, TWO_PI) + TWO_PI, TWO_PI);
    };
    return collect_crossings(t - 1, n, [&](std::size_t begin, std::size_t end, TaskCrossings& out) {
        double pa = relative(begin);
        for (std::size_t s = begin; s < end; ++s) {
            const double pb = relative(s + 1);
            if (pa > PI && pb < PI) {
                const double denom = pb + TWO_PI - pa;
                double alpha = denom > 1e-15 ? (TWO_PI - pa) / denom : 0.5;
                alpha = std::min(std::max(alpha, 0.0), 1.0);
                const double* ta = th + s * n;
                const double* tb = ta + n;
                for (std::size_t i = 0; i < n; ++i) out.points.push_back(ta[i] + alpha * (tb[i] - ta[i]));
                out.times.push_back(static_cast<double>(s) + alpha);
            }
            pa = pb;
        }
    });
}

}  // namespace qor
