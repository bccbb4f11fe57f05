#include "qor/engine/envelope.hpp"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// Vectorised finiteness scan: a*0 is 0 for every finite value and NaN for
// NaN and infinities, so the sum is NaN exactly when one is present.
bool all_finite(const double* a, std::size_t n) noexcept {
    double probe = 0.0;
#pragma omp simd reduction(+ : probe)
    for (std::size_t j = 0; j < n; ++j) probe += a[j] * 0.0;
    return !std::isnan(probe);
}

QorError not_finite() { return QorError::invalid_config("amplitudes must contain only finite values"); }

}  // namespace

Result<std::vector<double>> extract_envelope(std::span<const double> amplitudes, std::size_t window) {
    const std::size_t n = amplitudes.size();
    const double* a = amplitudes.data();
    if (n == 0) return std::vector<double>{};
    if (window == 0 || n < window) {
        if (!all_finite(a, n)) return not_finite();
        if (window == 0) return std::vector<double>(amplitudes.begin(), amplitudes.end());
        return std::vector<double>(n, 0.0);
    }

    // Prefix sums of squares P_1 .. P_N, in order, kept in the result array
    // itself (out[k-1] = P_k, P_0 = 0): a second array of N values would
    // double the memory the call touches. Window sums are differences of
    // prefix sums.
    std::vector<double> out(n);
    double* o = out.data();
    double run = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        run += a[j] * a[j];
        o[j] = run;
    }
    // A finite total proves every amplitude finite (their squares are), so
    // the finiteness scan runs only when the total is not. Finite amplitudes
    // above about 1e154 overflow the squares, and inf - inf would turn every
    // later window into NaN: then the sums are redone on values scaled by a
    // power of two near 1/max|a| (exact, so the sums are the same up to that
    // factor) and the RMS is scaled back.
    double unscale = 1.0;
    if (!std::isfinite(run)) {
        if (!all_finite(a, n)) return not_finite();
        double peak = 0.0;
        for (std::size_t j = 0; j < n; ++j) peak = std::max(peak, std::fabs(a[j]));
        const int e = std::ilogb(peak);
        const double scale = std::ldexp(1.0, -e);
        unscale = std::ldexp(1.0, e);
        run = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const double v = a[j] * scale;
            run += v * v;
            o[j] = run;
        }
    }
    // r_m = sqrt((P_(m+w) - P_m)/w) goes to slot m+w-1, which holds P_(m+w).
    // Walking m downwards, every slot is read (as P_(m+w) at step m, and as
    // P_m' at step m' = m+w, earlier) before step m overwrites it, and slot
    // m-1 read at step m is overwritten only later, at step m-w. Blocks of
    // steps read everything first, then write, so they vectorise.
    const double w = static_cast<double>(window);
    const std::size_t count = n - window + 1;  // steps m = 0 .. count-1
    constexpr std::size_t BLOCK = 256;
    double rms[BLOCK];
    std::size_t hi = count;
    while (hi > 1) {
        const std::size_t lo = hi > BLOCK + 1 ? hi - BLOCK : 1;
#pragma omp simd
        for (std::size_t m = lo; m < hi; ++m) rms[m - lo] = std::sqrt((o[m + window - 1] - o[m - 1]) / w) * unscale;
        for (std::size_t m = lo; m < hi; ++m) o[m + window - 1] = rms[m - lo];
        hi = lo;
    }
    o[window - 1] = std::sqrt((o[window - 1] - 0.0) / w) * unscale;
    for (std::size_t j = 0; j + 1 < window; ++j) o[j] = o[window - 1];
    return out;
}

double envelope_modulation_depth(std::span<const double> envelope) noexcept {
    if (envelope.empty()) return 0.0;
    double hi = envelope[0];
    double lo = envelope[0];
    for (const double v : envelope) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    }
    const double total = hi + lo;
    return total > 0.0 ? (hi - lo) / total : 0.0;
}

}  // namespace qor
