#include "qor/engine/embedding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qor/engine/histogram.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/memory.hpp"

namespace qor {
namespace {

using u128 = unsigned __int128;

std::string to_string_u128(u128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

// Points of the nearest-neighbour search handled per task, and the
// candidate block whose squared distances are formed before the scan for
// the minimum (it stays in L1).
constexpr std::size_t points_per_task = 16;
constexpr std::size_t candidate_block = 1024;

// Up to this many cells (or two per pair, if more) the mutual information
// uses a dense joint table; beyond, the table would grow with the square of
// the bin count whatever the signal length, so the pairs are sorted instead.
constexpr std::uint64_t dense_min_cells = 65536;

struct Range {
    double lo, hi;
};

// Minimum and maximum by plain comparisons from the first sample on (a NaN
// first sample stays; later NaNs are skipped by the comparisons).
Range value_range(std::span<const double> x) {
    Range r{x[0], x[0]};
    for (double v : x) {
        if (v < r.lo) r.lo = v;
        if (v > r.hi) r.hi = v;
    }
    return r;
}

double mi_term(std::uint64_t count, std::uint64_t row, std::uint64_t col, double pairs) {
    const double pij = static_cast<double>(count) / pairs;
    const double pi = static_cast<double>(row) / pairs;
    const double pj = static_cast<double>(col) / pairs;
    return pij * std::log(pij / (pi * pj));
}

// I(lag) from the bins of every sample: cells summed row by row, column by
// column, in increasing order.
double mutual_information_of_bins(const std::vector<std::uint64_t>& bins, std::size_t lag, std::uint64_t n_bins) {
    const std::size_t pairs = bins.size() - lag;
    const double p = static_cast<double>(pairs);
    double mi = 0.0;
    if (n_bins <= std::max<std::uint64_t>(dense_min_cells, 2 * static_cast<std::uint64_t>(pairs)) / n_bins) {
        const auto b = static_cast<std::size_t>(n_bins);
        std::vector<std::uint64_t> joint(b * b, 0), row(b, 0), col(b, 0);
        for (std::size_t i = 0; i < pairs; ++i) {
            const std::uint64_t u = bins[i], v = bins[i + lag];
            ++joint[u * b + v];
            ++row[u];
            ++col[v];
        }
        for (std::size_t i = 0; i < b; ++i) {
            if (!row[i]) continue;
            for (std::size_t j = 0; j < b; ++j)
                if (joint[i * b + j] && col[j]) mi += mi_term(joint[i * b + j], row[i], col[j], p);
        }
        return mi;
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cells(pairs);
    std::vector<std::uint64_t> second(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        cells[i] = {bins[i], bins[i + lag]};
        second[i] = bins[i + lag];
    }
    std::sort(cells.begin(), cells.end());
    std::sort(second.begin(), second.end());
    for (std::size_t a = 0; a < pairs;) {
        std::size_t row_end = a;
        while (row_end < pairs && cells[row_end].first == cells[a].first) ++row_end;
        const std::uint64_t row = row_end - a;
        for (std::size_t c = a; c < row_end;) {
            std::size_t cell_end = c;
            while (cell_end < row_end && cells[cell_end].second == cells[c].second) ++cell_end;
            const auto range = std::equal_range(second.begin(), second.end(), cells[c].second);
            mi += mi_term(cell_end - c, row, static_cast<std::uint64_t>(range.second - range.first), p);
            c = cell_end;
        }
        a = row_end;
    }
    return mi;
}

std::vector<std::uint64_t> value_bins(std::span<const double> x, Range r, std::uint64_t n_bins) {
    const hist::RangeBins bin(r.lo, r.hi, n_bins);
    std::vector<std::uint64_t> bins(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) bins[i] = bin(x[i]);
    return bins;
}

}  // namespace

Result<std::vector<double>> delay_embed(std::span<const double> signal, std::size_t delay, std::size_t dimension) {
    const std::size_t t = signal.size();
    if (dimension == 0) return QorError::invalid_dimension("dimension must be >= 1");
    if (delay == 0) return QorError::invalid_dimension("delay must be >= 1");
    const u128 span = static_cast<u128>(delay) * (dimension - 1);
    if (static_cast<u128>(t) <= span)
        return QorError::invalid_dimension("Signal too short (T=" + std::to_string(t) + ") for delay=" +
                                           std::to_string(delay) + ", dimension=" + std::to_string(dimension) +
                                           ": need T > " + to_string_u128(span));
    const std::size_t n = t - static_cast<std::size_t>(span);
    std::size_t total = 0;
    if (__builtin_mul_overflow(n, dimension, &total)) return QorError::invalid_dimension("embedding is too large");
    check_allocation<double>({total});  // up to T*T values from T samples
    std::vector<double> out(total);
    interrupt::Poll poll;
    for (std::size_t i = 0; i < n; ++i) {
        if (poll.stop()) return QorError::interrupted();
        for (std::size_t k = 0; k < dimension; ++k) out[i * dimension + k] = signal[i + k * delay];
    }
    return out;
}

double auto_mutual_information(std::span<const double> signal, std::size_t lag, std::uint64_t n_bins) {
    if (lag >= signal.size() || n_bins == 0) return 0.0;
    const Range r = value_range(signal);
    if (r.hi - r.lo == 0.0) return 0.0;
    return mutual_information_of_bins(value_bins(signal, r, n_bins), lag, n_bins);
}

std::size_t optimal_delay(std::span<const double> signal, std::size_t max_lag, std::uint64_t n_bins) {
    const std::size_t lags = std::min(signal.size() / 2, max_lag);
    if (lags <= 1) return 1;
    std::vector<double> mi(lags, 0.0);
    if (n_bins != 0) {
        const Range r = value_range(signal);
        if (r.hi - r.lo != 0.0) {
            // The bins do not depend on the lag: computed once, shared.
            const std::vector<std::uint64_t> bins = value_bins(signal, r, n_bins);
            const bool completed = parallel::for_chunks_polled(lags, 1, 2, [&](std::size_t lag, std::size_t) {
                mi[lag] = mutual_information_of_bins(bins, lag, n_bins);
            });
            if (!completed) throw interrupt::Interrupted{};
        }
    }
    for (std::size_t lag = 1; lag + 1 < lags; ++lag)
        if (mi[lag - 1] > mi[lag] && mi[lag] < mi[lag + 1]) return lag;
    return 1;
}

std::vector<Neighbor> nearest_neighbor_distances(std::span<const double> points, std::size_t m, std::size_t n) {
    std::vector<Neighbor> out(n, Neighbor{std::numeric_limits<double>::infinity(), 0});
    // Component-major copy, so that the distances from one point to a block
    // of candidates run over contiguous values.
    std::vector<double> cols(m * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < m; ++k) cols[k * n + i] = points[i * m + k];
    const bool completed =
        parallel::for_chunks_polled(n, points_per_task, 2 * points_per_task, [&](std::size_t q0, std::size_t q1) {
        alignas(64) double s[candidate_block];
        // One point scans all n candidates: a task of many long scans polls.
        interrupt::Poll poll;
        for (std::size_t q = q0; q < q1; ++q) {
            if (poll.stop()) return;
            double best = std::numeric_limits<double>::infinity();
            std::size_t best_index = 0;
            for (std::size_t b0 = 0; b0 < n; b0 += candidate_block) {
                const std::size_t len = std::min(candidate_block, n - b0);
#pragma omp simd
                for (std::size_t j = 0; j < len; ++j) s[j] = 0.0;
                for (std::size_t k = 0; k < m; ++k) {
                    const double p = cols[k * n + q];
                    const double* __restrict c = cols.data() + k * n + b0;
#pragma omp simd
                    for (std::size_t j = 0; j < len; ++j) {
                        const double diff = p - c[j];
                        s[j] += diff * diff;
                    }
                }
                // The point itself never qualifies (+inf < best is false).
                if (q >= b0 && q < b0 + len) s[q - b0] = std::numeric_limits<double>::infinity();
                // A strict comparison keeps the first of equally near points
                // and never accepts NaN.
                for (std::size_t j = 0; j < len; ++j)
                    if (s[j] < best) {
                        best = s[j];
                        best_index = b0 + j;
                    }
            }
            if (best < std::numeric_limits<double>::infinity()) out[q] = {std::sqrt(best), best_index};
        }
    });
    if (!completed) throw interrupt::Interrupted{};
    return out;
}

std::size_t optimal_dimension(std::span<const double> signal, std::size_t delay, std::size_t max_dim, double rtol,
                              double atol) {
    const std::size_t t = signal.size();
    double sum = -0.0;
    for (double v : signal) sum += v;
    const double mean = sum / static_cast<double>(t);
    double ss = -0.0;
    for (double v : signal) ss += (v - mean) * (v - mean);
    const double var = ss / static_cast<double>(t);
    if (var == 0.0) return 1;
    if (max_dim == 0) return 0;
    const double sigma = std::sqrt(var);
    for (std::size_t m = 1;; ++m) {
        const u128 reach = static_cast<u128>(m) * delay;  // m*tau, the index shift of the next component
        if (static_cast<u128>(t) < reach + 2) return m;
        auto embedded = delay_embed(signal, delay, m);
        if (!embedded.ok()) return m;
        const std::size_t n = embedded.value().size() / m;
        const std::vector<Neighbor> nn = nearest_neighbor_distances(embedded.value(), m, n);
        const auto shift = static_cast<std::size_t>(reach);
        std::uint64_t tested = 0, false_neighbors = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = nn[i].distance;
            if (r == std::numeric_limits<double>::infinity() || r == 0.0) continue;
            const std::size_t j = nn[i].index;
            if (i + shift >= t || j + shift >= t) continue;
            ++tested;
            const double delta = signal[i + shift] - signal[j + shift];
            if (std::fabs(delta) / r > rtol || std::sqrt(delta * delta + r * r) / sigma > atol) ++false_neighbors;
        }
        if (tested == 0 || static_cast<double>(false_neighbors) / static_cast<double>(tested) < 0.01) return m;
        if (m >= max_dim) return max_dim;
    }
}

}  // namespace qor
