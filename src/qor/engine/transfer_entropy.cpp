#include "qor/engine/transfer_entropy.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "qor/engine/histogram.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"
#include "qor/engine/memory.hpp"

namespace qor {
namespace {

// Up to this many bins the joint counts of (y, x, y') live in one dense
// table of bins^3 cells (128 KiB at 32 bins), reused from pair to pair.
// Beyond it a table would grow with the cube of the bin count whatever the
// series length, so the samples are sorted instead (at most one cell per
// sample is ever non-empty).
constexpr std::uint64_t dense_max_bins = 32;

// -sum_a p ln p of one condition state, p = counts[a] / total, over the
// non-empty cells in increasing a. Empty cells enter as p = 1 (a term of
// exactly +0, which leaves the sum unchanged), so that the logarithms of a
// whole row run on SIMD lanes.
double state_entropy(const std::uint32_t* counts, std::size_t n, double total, double* p) {
#pragma omp simd
    for (std::size_t a = 0; a < n; ++a) p[a] = counts[a] ? static_cast<double>(counts[a]) / total : 1.0;
#pragma omp simd
    for (std::size_t a = 0; a < n; ++a) p[a] = p[a] * std::log(p[a]);
    double s = 0.0;
    for (std::size_t a = 0; a < n; ++a) s += p[a];
    return -s;
}

// H(Y' | C) from a dense table of n_states rows of `stride` target cells.
double entropy_of_table(const std::uint32_t* table, std::size_t n_states, std::size_t stride, double m,
                        double* scratch) {
    double h = 0.0;
    for (std::size_t s = 0; s < n_states; ++s) {
        const std::uint32_t* row = table + s * stride;
        std::uint64_t count = 0;
        for (std::size_t a = 0; a < stride; ++a) count += row[a];
        if (count < 2) continue;
        const double c = static_cast<double>(count);
        h += (c / m) * state_entropy(row, stride, c, scratch);
    }
    return h;
}

// A sample of the sorted path: condition (hi, lo) and target symbol.
using Key = std::array<std::uint64_t, 3>;

// H(Y' | C) over keys sorted by condition, then target: the same states and
// symbols in the same increasing order as the dense table.
double entropy_of_sorted(std::vector<Key>& keys, double m) {
    std::sort(keys.begin(), keys.end());
    double h = 0.0;
    std::size_t i = 0;
    while (i < keys.size()) {
        std::size_t end = i;
        while (end < keys.size() && keys[end][0] == keys[i][0] && keys[end][1] == keys[i][1]) ++end;
        const std::size_t count = end - i;
        if (count >= 2) {
            const double c = static_cast<double>(count);
            double s = 0.0;
            for (std::size_t a = i; a < end;) {
                std::size_t b = a;
                while (b < end && keys[b][2] == keys[a][2]) ++b;
                const double p = static_cast<double>(b - a) / c;
                s += p * std::log(p);
                a = b;
            }
            h += (c / m) * -s;
        }
        i = end;
    }
    return h;
}

// Kept out of line: one vectorised copy of the binning loop for all callers.
__attribute__((noinline)) void bin_series(const double* phases, std::size_t len, std::uint64_t n_bins,
                                          std::uint64_t* out) {
    hist::phase_bins(phases, len, n_bins, out);
}

// Scratch of one worker for the dense path.
struct DenseScratch {
    std::vector<std::uint32_t> table;
    std::vector<double> p;
    explicit DenseScratch(std::size_t b) : table(b * b * b), p(b) {}
};

// H(Y' | Y) of one binned target series of len >= 2 samples (M = len - 1).
double target_entropy_dense(const std::uint64_t* y, std::size_t len, std::size_t b, DenseScratch& s) {
    std::uint32_t* table = s.table.data();
    std::memset(table, 0, b * b * sizeof(std::uint32_t));
    for (std::size_t t = 0; t + 1 < len; ++t) ++table[y[t] * b + y[t + 1]];
    return entropy_of_table(table, b, b, static_cast<double>(len - 1), s.p.data());
}

// H(Y' | Y, X) with the joint condition y*B + x.
double joint_entropy_dense(const std::uint64_t* x, const std::uint64_t* y, std::size_t len, std::size_t b,
                           DenseScratch& s) {
    std::uint32_t* table = s.table.data();
    std::memset(table, 0, b * b * b * sizeof(std::uint32_t));
    for (std::size_t t = 0; t + 1 < len; ++t) ++table[(y[t] * b + x[t]) * b + y[t + 1]];
    return entropy_of_table(table, b * b, b, static_cast<double>(len - 1), s.p.data());
}

double target_entropy_sorted(const std::uint64_t* y, std::size_t len) {
    std::vector<Key> keys(len - 1);
    for (std::size_t t = 0; t + 1 < len; ++t) keys[t] = {y[t], 0, y[t + 1]};
    return entropy_of_sorted(keys, static_cast<double>(len - 1));
}

double joint_entropy_sorted(const std::uint64_t* x, const std::uint64_t* y, std::size_t len) {
    std::vector<Key> keys(len - 1);
    for (std::size_t t = 0; t + 1 < len; ++t) keys[t] = {y[t], x[t], y[t + 1]};
    return entropy_of_sorted(keys, static_cast<double>(len - 1));
}

double clamp_te(double h1, double h2) {
    const double te = h1 - h2;
    return te > 0.0 ? te : 0.0;
}

}  // namespace

double conditional_entropy(std::span<const std::uint64_t> target, std::span<const std::uint64_t> condition,
                           std::uint64_t n_states) {
    const std::size_t m = std::min(target.size(), condition.size());
    if (m == 0) return 0.0;
    std::vector<Key> keys;
    keys.reserve(m);
    for (std::size_t t = 0; t < m; ++t)
        if (condition[t] < n_states) keys.push_back({condition[t], 0, target[t]});
    return entropy_of_sorted(keys, static_cast<double>(m));
}

double phase_transfer_entropy(std::span<const double> source, std::span<const double> target,
                              std::uint64_t n_bins) {
    const std::size_t len = std::min(source.size(), target.size());
    if (n_bins == 0 || len < 3) return 0.0;
    std::vector<std::uint64_t> x(len), y(len);
    bin_series(source.data(), len, n_bins, x.data());
    bin_series(target.data(), len, n_bins, y.data());
    if (n_bins <= dense_max_bins) {
        const auto b = static_cast<std::size_t>(n_bins);
        DenseScratch s(b);
        const double h1 = target_entropy_dense(y.data(), len, b, s);
        return clamp_te(h1, joint_entropy_dense(x.data(), y.data(), len, b, s));
    }
    return clamp_te(target_entropy_sorted(y.data(), len), joint_entropy_sorted(x.data(), y.data(), len));
}

Result<std::vector<double>> transfer_entropy_matrix(std::span<const double> phases, std::size_t n, std::size_t t,
                                                    std::uint64_t n_bins) {
    std::size_t nt = 0, nn = 0;
    if (__builtin_mul_overflow(n, t, &nt) || phases.size() != nt)
        return QorError::invalid_dimension("phase_series does not hold n*t values");
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n is too large");
    check_allocation<double>({nn});  // with t = 1 the n*n matrix dwarfs the input
    std::vector<double> out(nn, 0.0);
    if (n_bins == 0 || t < 3 || n == 1) return out;

    // Each series is binned once and shared by its pairs (binning per pair
    // would give the same symbols), and the target's own conditional
    // entropy H(Y' | Y), which does not depend on the source, once per
    // target.
    std::vector<std::uint64_t> bins(nt);
    std::vector<double> h_target(n);
    if (n_bins > dense_max_bins) {
        parallel::for_each(n, 2, [&](std::size_t i) { bin_series(phases.data() + i * t, t, n_bins, bins.data() + i * t); });
        parallel::for_each(n, 2, [&](std::size_t k) { h_target[k] = target_entropy_sorted(bins.data() + k * t, t); });
        const bool completed = parallel::for_chunks_polled(n, 1, 2, [&](std::size_t i0, std::size_t i1) {
            interrupt::Poll poll;  // a source row sorts n series
            for (std::size_t i = i0; i < i1; ++i)
                for (std::size_t k = 0; k < n; ++k) {
                    if (poll.stop()) return;
                    if (k != i)
                        out[i * n + k] = clamp_te(h_target[k], joint_entropy_sorted(bins.data() + i * t,
                                                                                   bins.data() + k * t, t));
                }
        });
        if (!completed) return QorError::interrupted();
        return out;
    }
    const auto b = static_cast<std::size_t>(n_bins);
    const std::size_t m = t - 1;
    // Per target, the part of the joint cell index that the target fixes:
    // y_t*B*B + y_{t+1}; a source adds x_t*B. Cells fit 16 bits (B <= 32).
    // One parallel pass prepares everything per series, so that the whole
    // call has two parallel regions (each region ends in a barrier, which
    // costs dearly when the cores are shared with other work).
    std::vector<std::uint16_t> target_cells(n * m);
    std::vector<std::uint8_t> source_offsets(nt);
    parallel::for_chunks(n, 1, 2, [&](std::size_t k0, std::size_t k1) {
        DenseScratch s(b);
        for (std::size_t k = k0; k < k1; ++k) {
            bin_series(phases.data() + k * t, t, n_bins, bins.data() + k * t);
            const std::uint64_t* y = bins.data() + k * t;
            std::uint16_t* cell = target_cells.data() + k * m;
            for (std::size_t u = 0; u < m; ++u) cell[u] = static_cast<std::uint16_t>(y[u] * b * b + y[u + 1]);
            for (std::size_t u = 0; u < t; ++u) source_offsets[k * t + u] = static_cast<std::uint8_t>(y[u]);
            h_target[k] = target_entropy_dense(y, t, b, s);
        }
    });
    const std::size_t cells = b * b * b;
    const bool completed = parallel::for_chunks_polled(n, 1, 2, [&](std::size_t i0, std::size_t i1) {
        // Four interleaved tables: consecutive samples of a slowly moving
        // phase often hit the same cell, and one table would make each
        // increment wait for the previous one.
        std::vector<std::uint32_t> tables(4 * cells);
        std::vector<double> p(b);
        std::uint32_t* t0 = tables.data();
        std::uint32_t* t1 = t0 + cells;
        std::uint32_t* t2 = t1 + cells;
        std::uint32_t* t3 = t2 + cells;
        interrupt::Poll poll;  // a source row counts n series
        for (std::size_t i = i0; i < i1; ++i) {
            const std::uint8_t* x = source_offsets.data() + i * t;
            for (std::size_t k = 0; k < n; ++k) {
                if (poll.stop()) return;
                if (k == i) continue;
                const std::uint16_t* cell = target_cells.data() + k * m;
                std::memset(t0, 0, 4 * cells * sizeof(std::uint32_t));
                std::size_t u = 0;
                for (; u + 4 <= m; u += 4) {
                    ++t0[cell[u] + x[u] * b];
                    ++t1[cell[u + 1] + x[u + 1] * b];
                    ++t2[cell[u + 2] + x[u + 2] * b];
                    ++t3[cell[u + 3] + x[u + 3] * b];
                }
                for (; u < m; ++u) ++t0[cell[u] + x[u] * b];
                for (std::size_t c = 0; c < cells; ++c) t0[c] += t1[c] + t2[c] + t3[c];
                out[i * n + k] = clamp_te(h_target[k], entropy_of_table(t0, b * b, b, static_cast<double>(m), p.data()));
            }
        }
    });
    if (!completed) return QorError::interrupted();
    return out;
}

}  // namespace qor
