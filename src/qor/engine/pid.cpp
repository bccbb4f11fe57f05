#include "qor/engine/pid.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

using Count = std::uint64_t;

// Samples whose sines and cosines are computed together: the block of
// history, its sines and cosines stay in L2.
constexpr std::size_t kBlockValues = 8192;

Result<std::vector<std::size_t>> filter_group(std::span<const std::int64_t> group, std::size_t n, const char* name) {
    std::vector<std::size_t> out;
    out.reserve(group.size());
    for (const std::int64_t g : group) {
        if (g < 0) continue;
        if (static_cast<std::uint64_t>(g) >= n)
            return QorError::invalid_dimension(std::string(name) + ": oscillator index " + std::to_string(g) +
                                               " is out of range for n = " + std::to_string(n));
        out.push_back(static_cast<std::size_t>(g));
    }
    return out;
}

// Bin of a circular mean already wrapped into [0, 2pi) and divided by the
// bin width: truncated with saturation (NaN gives 0), clamped to the last bin.
Count bin_of_scaled(double v, Count n_bins) {
    Count b = 0;
    if (v >= 18446744073709551616.0)
        b = ~Count{0};
    else if (v > 0.0)
        b = static_cast<Count>(v);
    return std::min(b, n_bins - 1);
}

struct Symbols {
    std::vector<Count> x, a, b;
};

// Adds the values of the listed rows of an oscillator-major block (row i
// holds m samples of oscillator i) into per-sample sums. Row after row keeps
// every sample's sum in the order of the list while the samples run on SIMD
// lanes.
// False when the call was interrupted (a group may list one oscillator any
// number of times, so the rows of a block are where the work grows).
bool add_rows(const double* block, std::size_t m, const std::vector<std::size_t>& rows, double* __restrict sum,
              interrupt::Poll& poll) {
    for (const std::size_t i : rows) {
        if (poll.stop()) return false;
        const double* __restrict v = block + i * m;
#pragma omp simd
        for (std::size_t s = 0; s < m; ++s) sum[s] += v[s];
    }
    return true;
}

// Circular means of one group for m samples, binned.
bool bin_means(const double* sin_block, const double* cos_block, std::size_t m, const std::vector<std::size_t>& rows,
               double width, std::size_t n_bins, std::vector<double>& ss, std::vector<double>& cs,
               std::vector<double>& ang, Count* out, interrupt::Poll& poll) {
    std::fill_n(ss.data(), m, 0.0);
    std::fill_n(cs.data(), m, 0.0);
    if (!add_rows(sin_block, m, rows, ss.data(), poll) || !add_rows(cos_block, m, rows, cs.data(), poll)) return false;
    const double count = static_cast<double>(rows.size());
    double* __restrict ys = ss.data();
    double* __restrict xs = cs.data();
    double* __restrict a = ang.data();
// atan2 lies in [-pi, pi], where fmod(angle, 2pi) is the angle itself, so
// the wrap reduces to lifting negative angles by one turn (NaN and -0.0
// pass unchanged, as through wrap_phase).
#pragma omp simd
    for (std::size_t s = 0; s < m; ++s) {
        const double angle = std::atan2(ys[s] / count, xs[s] / count);
        a[s] = (angle < 0.0 ? angle + TWO_PI : angle) / width;
    }
    for (std::size_t s = 0; s < m; ++s) out[s] = bin_of_scaled(a[s], n_bins);
    return true;
}

Result<Symbols> symbols(const double* history, std::size_t t, std::size_t n, const std::vector<std::size_t>& ga,
                const std::vector<std::size_t>& gb, std::size_t n_bins) {
    Symbols out;
    out.x.resize(t);
    out.a.resize(t);
    out.b.resize(t);
    const double width = TWO_PI / static_cast<double>(n_bins);
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    const std::size_t block = std::max<std::size_t>(1, kBlockValues / n);
    std::vector<double> phases(block * n), sines(block * n), cosines(block * n);
    std::vector<double> ss(block), cs(block), ang(block);
    interrupt::Poll poll;
    for (std::size_t s0 = 0; s0 < t; s0 += block) {
        if (poll.stop()) return QorError::interrupted();
        const std::size_t m = std::min(block, t - s0);
        // Oscillator-major copy of the block, so that the per-sample sums
        // below run over contiguous rows.
        const double* h = history + s0 * n;
        constexpr std::size_t tile = 8;  // samples per written cache line
        for (std::size_t st = 0; st < m; st += tile) {
            const std::size_t q_end = std::min(tile, m - st);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t q = 0; q < q_end; ++q) phases[i * m + st + q] = h[(st + q) * n + i];
        }
        // Separate loops: a joint one would be fused into scalar sincos.
        vmath::sin_n(phases.data(), sines.data(), m * n);
        vmath::cos_n(phases.data(), cosines.data(), m * n);
        if (!bin_means(sines.data(), cosines.data(), m, all, width, n_bins, ss, cs, ang, out.x.data() + s0, poll) ||
            !bin_means(sines.data(), cosines.data(), m, ga, width, n_bins, ss, cs, ang, out.a.data() + s0, poll) ||
            !bin_means(sines.data(), cosines.data(), m, gb, width, n_bins, ss, cs, ang, out.b.data() + s0, poll))
            return QorError::interrupted();
    }
    return out;
}

// Mutual information and specific information of the target X with one
// source, from the non-empty (x, source) cells visited in ascending x, then
// ascending source order. Both histogram layouts below feed it the same cells
// in the same order, so they give the same sums.
struct PairSums {
    double total = 0.0;
    double mi = 0.0;
    std::vector<double> specific;  // I_spec(x; source) per occupied x, ascending
    std::vector<Count> x_counts;   // n(x) per occupied x, ascending
    bool started = false;
    Count current_x = 0;

    void visit(Count x, Count n_xs, Count n_x, Count n_s) {
        if (!started || x != current_x) {
            specific.push_back(0.0);
            x_counts.push_back(n_x);
            current_x = x;
            started = true;
        }
        const double p_xs = static_cast<double>(n_xs) / total;
        const double p_x = static_cast<double>(n_x) / total;
        const double p_s = static_cast<double>(n_s) / total;
        mi += p_xs * std::log(p_xs / (p_x * p_s));
        const double p_s_given_x = static_cast<double>(n_xs) / static_cast<double>(n_x);
        const double p_x_given_s = static_cast<double>(n_xs) / static_cast<double>(n_s);
        specific.back() += p_s_given_x * std::log(p_x_given_s / p_x);
    }
};

struct TripleSum {
    double total = 0.0;
    double mi = 0.0;
    void visit(Count n_xab, Count n_x, Count n_ab) {
        const double p = static_cast<double>(n_xab) / total;
        const double p_x = static_cast<double>(n_x) / total;
        const double p_ab = static_cast<double>(n_ab) / total;
        mi += p * std::log(p / (p_x * p_ab));
    }
};

// Dense tables: B, B^2 and B^3 counters, scanned in index order.
void dense_cells(const Symbols& sym, std::size_t n_bins, PairSums& xa, PairSums& xb, TripleSum& xab) {
    const std::size_t B = n_bins, t = sym.x.size();
    std::vector<Count> nx(B, 0), na(B, 0), nb(B, 0), nxa(B * B, 0), nxb(B * B, 0), nab(B * B, 0), nxab(B * B * B, 0);
    for (std::size_t s = 0; s < t; ++s) {
        const std::size_t x = sym.x[s], a = sym.a[s], b = sym.b[s];
        ++nx[x];
        ++na[a];
        ++nb[b];
        ++nxa[x * B + a];
        ++nxb[x * B + b];
        ++nab[a * B + b];
        ++nxab[(x * B + a) * B + b];
    }
    for (std::size_t x = 0; x < B; ++x) {
        if (nx[x] == 0) continue;
        for (std::size_t a = 0; a < B; ++a)
            if (const Count c = nxa[x * B + a]) xa.visit(x, c, nx[x], na[a]);
        for (std::size_t b = 0; b < B; ++b)
            if (const Count c = nxb[x * B + b]) xb.visit(x, c, nx[x], nb[b]);
        for (std::size_t a = 0; a < B; ++a)
            for (std::size_t b = 0; b < B; ++b)
                if (const Count c = nxab[(x * B + a) * B + b]) xab.visit(c, nx[x], nab[a * B + b]);
    }
}

// The same cells for bin counts whose tables would not fit: sample indices
// sorted by their symbols, runs of equal keys are the occupied cells. Memory
// and time depend on the number of samples only.
void sorted_cells(const Symbols& sym, PairSums& xa, PairSums& xb, TripleSum& xab) {
    const std::size_t t = sym.x.size();
    const auto& X = sym.x;
    const auto& A = sym.a;
    const auto& Bs = sym.b;
    std::vector<std::size_t> idx(t);
    // Sorts idx by `less`, then calls run(first, length) for every run of
    // indices that `less` does not separate.
    auto runs = [&](auto less, auto run) {
        for (std::size_t s = 0; s < t; ++s) idx[s] = s;
        std::sort(idx.begin(), idx.end(), less);
        for (std::size_t r0 = 0; r0 < t;) {
            std::size_t r1 = r0 + 1;
            while (r1 < t && !less(idx[r0], idx[r1])) ++r1;
            run(r0, r1 - r0);
            r0 = r1;
        }
    };
    std::vector<Count> nx(t), na(t), nb(t), nab(t);
    auto per_sample = [&](std::vector<Count>& dst) {
        return [&](std::size_t r0, std::size_t len) {
            for (std::size_t r = r0; r < r0 + len; ++r) dst[idx[r]] = len;
        };
    };
    runs([&](std::size_t i, std::size_t j) { return X[i] < X[j]; }, per_sample(nx));
    runs([&](std::size_t i, std::size_t j) { return A[i] < A[j]; }, per_sample(na));
    runs([&](std::size_t i, std::size_t j) { return Bs[i] < Bs[j]; }, per_sample(nb));
    runs([&](std::size_t i, std::size_t j) { return A[i] < A[j] || (A[i] == A[j] && Bs[i] < Bs[j]); },
         per_sample(nab));
    runs([&](std::size_t i, std::size_t j) { return X[i] < X[j] || (X[i] == X[j] && A[i] < A[j]); },
         [&](std::size_t r0, std::size_t len) {
             const std::size_t s = idx[r0];
             xa.visit(X[s], len, nx[s], na[s]);
         });
    runs([&](std::size_t i, std::size_t j) { return X[i] < X[j] || (X[i] == X[j] && Bs[i] < Bs[j]); },
         [&](std::size_t r0, std::size_t len) {
             const std::size_t s = idx[r0];
             xb.visit(X[s], len, nx[s], nb[s]);
         });
    runs(
        [&](std::size_t i, std::size_t j) {
            if (X[i] != X[j]) return X[i] < X[j];
            if (A[i] != A[j]) return A[i] < A[j];
            return Bs[i] < Bs[j];
        },
        [&](std::size_t r0, std::size_t len) {
            const std::size_t s = idx[r0];
            xab.visit(len, nx[s], nab[s]);
        });
}

// Dense tables pay B^3 counters to zero and scan; above a few counters per
// sample the sorted layout is cheaper, and it never allocates more than the
// samples need however large n_bins is.
bool use_dense_tables(std::size_t n_bins, std::size_t t) {
    std::size_t cells = 0;
    if (__builtin_mul_overflow(n_bins, n_bins, &cells) || __builtin_mul_overflow(cells, n_bins, &cells)) return false;
    // At most 16 counters per sample and 2^24 in all (128 MiB).
    const std::size_t budget = std::min<std::size_t>(t, std::size_t{1} << 20) * 16;
    return cells <= std::max<std::size_t>(std::size_t{1} << 15, budget);
}

}  // namespace

Result<PidResult> pid_decomposition(std::span<const double> phase_history, std::size_t t, std::size_t n,
                                    std::span<const std::int64_t> group_a, std::span<const std::int64_t> group_b,
                                    std::size_t n_bins) {
    auto has_member = [](std::span<const std::int64_t> g) {
        return std::any_of(g.begin(), g.end(), [](std::int64_t v) { return v >= 0; });
    };
    if (!has_member(group_a) || n == 0 || t == 0 || !has_member(group_b) || n_bins == 0) return PidResult{};
    std::size_t total = 0;
    if (__builtin_mul_overflow(t, n, &total))
        return QorError::invalid_dimension("phase_history must hold t*n values, but t*n overflows");
    if (phase_history.size() < total)
        return QorError::invalid_dimension("phase_history must hold at least t*n = " + std::to_string(total) +
                                           " values, got " + std::to_string(phase_history.size()));
    auto ga = filter_group(group_a, n, "group_a");
    if (!ga.ok()) return std::move(ga).error();
    auto gb = filter_group(group_b, n, "group_b");
    if (!gb.ok()) return std::move(gb).error();

    Result<Symbols> binned = symbols(phase_history.data(), t, n, *ga, *gb, n_bins);
    QOR_TRY(binned);
    const Symbols& sym = *binned;
    PairSums xa, xb;
    TripleSum xab;
    xa.total = xb.total = xab.total = static_cast<double>(t);
    if (use_dense_tables(n_bins, t))
        dense_cells(sym, n_bins, xa, xb, xab);
    else
        sorted_cells(sym, xa, xb, xab);

    const double i_xa = std::max(xa.mi, 0.0);
    const double i_xb = std::max(xb.mi, 0.0);
    const double i_xab = std::max(xab.mi, 0.0);
    double redundancy = 0.0;
    for (std::size_t q = 0; q < xa.specific.size(); ++q)
        redundancy += static_cast<double>(xa.x_counts[q]) / static_cast<double>(t) *
                      std::min(xa.specific[q], xb.specific[q]);
    redundancy = std::max(redundancy, 0.0);
    const double synergy = std::max(i_xab - i_xa - i_xb + redundancy, 0.0);
    return PidResult{redundancy, synergy};
}

}  // namespace qor
