/*
 * Computes the mean row strength of an excitatory and an inhibitory index set in an n-by-n
 * coupling matrix, their ratio and the four block means, and rescales inhibitory rows toward a
 * target ratio. Both public functions filter indices through valid, and adjust_ei_ratio reuses
 * compute_ei_balance before scaling. The loops poll for interruption and throw
 * interrupt::Interrupted when stopped.
 */
#include "qor/engine/ei_balance.hpp"

#include <cmath>
#include <limits>

#include "qor/engine/interrupt.hpp"

namespace qor {
namespace {

// Keeps the listed order and duplicates; negative indices and those at or above n are dropped.
std::vector<std::size_t> valid(std::span<const std::int64_t> idx, std::size_t n) {
    std::vector<std::size_t> out;
    out.reserve(idx.size());
    for (std::int64_t k : idx)
        if (k >= 0 && static_cast<std::uint64_t>(k) < n) out.push_back(static_cast<std::size_t>(k));
    return out;
}

double row_mean(std::span<const double> knm, std::size_t n, const std::vector<std::size_t>& rows) {
    if (rows.empty()) return 0.0;
    double s = 0.0;
    // The index lists may repeat members: the work is not bounded by knm.
    interrupt::Poll poll;
    for (std::size_t r : rows) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t j = 0; j < n; ++j) s += knm[r * n + j];
    }
    // The divisor counts listed rows, so a repeated row weighs twice: n=2, rows {0,0}, row 0 =
    // [1,3] gives 8/4 = 2.
    return s / (static_cast<double>(n) * static_cast<double>(rows.size()));
}

double block_mean(std::span<const double> knm, std::size_t n, const std::vector<std::size_t>& rows,
                  const std::vector<std::size_t>& cols) {
    if (rows.empty() || cols.empty()) return 0.0;
    double s = 0.0;
    interrupt::Poll poll;
    for (std::size_t r : rows) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t c : cols) s += knm[r * n + c];
    }
    return s / (static_cast<double>(rows.size()) * static_cast<double>(cols.size()));
}

}  // namespace

EIBalance compute_ei_balance(std::span<const double> knm, std::size_t n, std::span<const std::int64_t> excitatory,
                             std::span<const std::int64_t> inhibitory) {
    const std::vector<std::size_t> e = valid(excitatory, n), in = valid(inhibitory, n);
    EIBalance b;
    b.e_mean = row_mean(knm, n, e);
    b.i_mean = row_mean(knm, n, in);
    // With a near-zero inhibitory mean the ratio is infinite for a positive excitatory mean and
    // 1.0 otherwise.
    if (std::fabs(b.i_mean) >= 1e-15)
        b.ratio = b.e_mean / b.i_mean;
    else
        b.ratio = b.e_mean > 0.0 ? std::numeric_limits<double>::infinity() : 1.0;
    // A NaN ratio fails both comparisons and is reported unbalanced.
    b.is_balanced = b.ratio >= 0.8 && b.ratio <= 1.2;
    b.ee = block_mean(knm, n, e, e);
    b.ei = block_mean(knm, n, e, in);
    b.ie = block_mean(knm, n, in, e);
    b.ii = block_mean(knm, n, in, in);
    return b;
}

std::vector<double> adjust_ei_ratio(std::span<const double> knm, std::size_t n,
                                    std::span<const std::int64_t> excitatory,
                                    std::span<const std::int64_t> inhibitory, double target_ratio) {
    const EIBalance b = compute_ei_balance(knm, n, excitatory, inhibitory);
    std::vector<double> out(knm.begin(), knm.end());
    if (std::fabs(b.i_mean) < 1e-15 || std::fabs(b.e_mean) < 1e-15 || std::fabs(b.ratio - target_ratio) < 1e-10)
        return out;
    // With each inhibitory row listed once, scaling it by f multiplies i_mean by f, so the ratio
    // becomes the target: e=2, i=1, target 1 gives f=2 and ratio 2/2 = 1.
    const double f = b.ratio / target_ratio;
    interrupt::Poll poll;
    for (std::size_t r : valid(inhibitory, n)) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t j = 0; j < n; ++j) out[r * n + j] *= f;
    }
    return out;
}

}  // namespace qor
