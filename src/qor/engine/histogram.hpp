// Binning of real values into histogram cells, and the entropy terms built
// on the counts. Shared by the information measures of the time-series
// analysis (phase bins of transfer entropy, value bins of mutual
// information) and by any other estimator that bins phases or values.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "qor/engine/common.hpp"
#include "qor/engine/saturate.hpp"

namespace qor::hist {

// Bin index from a real quotient: truncated toward zero into an unsigned
// integer with saturation (NaN and negative quotients give 0, quotients
// beyond 2^64 the largest value), then clamped to n_bins - 1. A plain cast
// of NaN or of an out-of-range value would be undefined behaviour, and the
// quotients come from arbitrary user data. n_bins must be at least 1.
inline std::uint64_t bin_index(double q, std::uint64_t n_bins) noexcept {
    const std::uint64_t b = saturating_u64(q);
    return b < n_bins ? b : n_bins - 1;
}

// Phase bin of `phi` among n_bins bins of width `width` = 2pi/n_bins: the
// phase is wrapped as fmod(fmod(phi, 2pi) + 2pi, 2pi) (common.hpp's exact
// fmod_two_pi), which lies in
// [0, 2pi] (2pi itself when rounding lifts a tiny negative remainder), and
// the clamp to the last bin catches that case. NaN and infinities give 0.
inline std::uint64_t phase_bin(double phi, double width, std::uint64_t n_bins) noexcept {
    const double wrapped = qor::fmod_two_pi(qor::fmod_two_pi(phi) + TWO_PI);
    return bin_index(wrapped / width, n_bins);
}

// phase_bin of every value of x[0 .. n), into out. The common case is
// written without branches, so that a compiler may run it on SIMD lanes
// (GCC 12 keeps it scalar, still without the library call): both remainders
// are formed without branches (the first as in
// common.hpp's fmod_two_pi, the second, of a value in (0, 4pi], by one subtraction that
// Sterbenz's lemma makes exact); NaN and infinities fall out as bin 0 on the
// way, as they do through fmod. Values of 2^50 or more in magnitude, where
// the quotient estimate is not good enough, are redone one by one.
inline void phase_bins(const double* __restrict x, std::size_t n, std::uint64_t n_bins,
                       std::uint64_t* __restrict out) noexcept {
    const double width = TWO_PI / static_cast<double>(n_bins);
    const std::uint64_t last = n_bins - 1;
    std::uint64_t far = 0;
#pragma omp simd reduction(+ : far)
    for (std::size_t i = 0; i < n; ++i) {
        const double v = x[i];
        const double a = std::fabs(v);
        const double k = std::trunc(a / TWO_PI);
        double r = std::fma(-k, TWO_PI, a);
        r = r < 0.0 ? std::fma(-(k - 1.0), TWO_PI, a) : (r >= TWO_PI ? std::fma(-(k + 1.0), TWO_PI, a) : r);
        const double lifted = std::copysign(r, v) + TWO_PI;
        const double w = lifted < TWO_PI ? lifted : (lifted < 2.0 * TWO_PI ? lifted - TWO_PI : 0.0);
        const double q = w / width;
        std::uint64_t b = q > 0.0 ? (q >= 18446744073709551616.0 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(q)) : 0;
        out[i] = b < last ? b : last;
        far += (a >= 0x1p50 && a != __builtin_inf()) ? 1 : 0;
    }
    if (far != 0)
        for (std::size_t i = 0; i < n; ++i)
            if (std::fabs(x[i]) >= 0x1p50) out[i] = phase_bin(x[i], width, n_bins);
}

// Equal-width bins spanning [lo, hi]: bin(v) = min(n - 1, trunc((v - lo)/w))
// with w = (hi - lo)/n, saturating as bin_index does.
struct RangeBins {
    double lo;
    double width;
    std::uint64_t n_bins;

    RangeBins(double lo_, double hi_, std::uint64_t n) noexcept
        : lo(lo_), width((hi_ - lo_) / static_cast<double>(n)), n_bins(n) {}
    std::uint64_t operator()(double v) const noexcept { return bin_index((v - lo) / width, n_bins); }
};

}  // namespace qor::hist
