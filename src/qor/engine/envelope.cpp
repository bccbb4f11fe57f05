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

// Windows up to this length keep their prefix sums in a short history
// buffer; longer ones keep them in the result array (see below).
constexpr std::size_t HISTORY_WINDOW_MAX = 65536;
// Prefix sums stored past the window before the history is shifted down.
constexpr std::size_t HISTORY_SPAN = 8192;
// Samples per step of the history method.
constexpr std::size_t FUSED_BLOCK = 32;

struct OverflowScale {
    double scale;
    double unscale;
};

OverflowScale overflow_scale(const double* a, std::size_t n) {
    double peak = 0.0;
    for (std::size_t j = 0; j < n; ++j) peak = std::max(peak, std::fabs(a[j]));
    const int e = std::ilogb(peak);
    return {std::ldexp(1.0, -e), std::ldexp(1.0, e)};
}

// Envelope values o[j] (j >= window-1) with the prefix sums of squares
// P_k = P_(k-1) + (scale*a_(k-1))^2, in order, kept in `history` (capacity
// window + HISTORY_SPAN; P_k at history[k - base]). The running sum is a
// chain of dependent additions; the vectorised square roots of one block
// are independent of the next block's additions, so the processor overlaps
// the two. Returns P_N.
double rms_with_history(const double* a, std::size_t n, std::size_t window, double scale, double unscale,
                        double* o, double* history) {
    const double w = static_cast<double>(window);
    const std::size_t capacity = window + HISTORY_SPAN;
    std::size_t base = 0;  // index k of history[0]
    std::size_t fill = 1;  // P_0 .. P_(base+fill-1) stored
    history[0] = 0.0;
    double run = 0.0;
    for (std::size_t j0 = 0; j0 < n; j0 += FUSED_BLOCK) {
        const std::size_t j1 = std::min(n, j0 + FUSED_BLOCK);
        if (fill + (j1 - j0) > capacity) {
            // The block's windows reach back to P_(j0+1-w): keep the last w sums.
            const std::size_t keep = std::min(window, fill);
            std::copy(history + (fill - keep), history + fill, history);
            base += fill - keep;
            fill = keep;
        }
        for (std::size_t j = j0; j < j1; ++j) {
            const double v = a[j] * scale;
            run += v * v;
            history[j + 1 - base] = run;
        }
        fill += j1 - j0;
        const std::size_t start = std::max(j0, window - 1);
        const double* h = history;
#pragma omp simd
        for (std::size_t j = start; j < j1; ++j)
            o[j] = std::sqrt((h[j + 1 - base] - h[j + 1 - window - base]) / w) * unscale;
    }
    return run;
}

// Long windows: the prefix sums P_1 .. P_N go into the result array itself
// (o[k-1] = P_k), which then is overwritten with the envelope by
// rms_in_place. Returns P_N.
double prefix_in_place(const double* a, std::size_t n, double scale, double* o) {
    double run = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        const double v = a[j] * scale;
        run += v * v;
        o[j] = run;
    }
    return run;
}

// r_m = sqrt((P_(m+w) - P_m)/w) goes to slot m+w-1, which holds P_(m+w).
// Walking m downwards, every slot is read (as P_(m+w) at step m, and as P_m'
// at step m' = m+w, earlier) before step m overwrites it, and slot m-1 read
// at step m is overwritten only later, at step m-w. Blocks of steps read
// everything first, then write, so they vectorise.
void rms_in_place(double* o, std::size_t n, std::size_t window, double unscale) {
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
}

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

    // A finite total of squares proves every amplitude finite (their squares
    // are), so the finiteness scan runs only when the total is not. Finite
    // amplitudes above about 1e154 overflow the squares, and inf - inf would
    // turn every later window into NaN: then the sums are redone on values
    // scaled by a power of two near 1/max|a| (exact, so the sums are the same
    // up to that factor) and the RMS is scaled back.
    std::vector<double> out(n);
    double* o = out.data();
    if (window <= HISTORY_WINDOW_MAX) {
        std::vector<double> history(window + HISTORY_SPAN);
        const double total = rms_with_history(a, n, window, 1.0, 1.0, o, history.data());
        if (!std::isfinite(total)) {
            if (!all_finite(a, n)) return not_finite();
            const OverflowScale f = overflow_scale(a, n);
            rms_with_history(a, n, window, f.scale, f.unscale, o, history.data());
        }
    } else {
        double unscale = 1.0;
        const double total = prefix_in_place(a, n, 1.0, o);
        if (!std::isfinite(total)) {
            if (!all_finite(a, n)) return not_finite();
            const OverflowScale f = overflow_scale(a, n);
            prefix_in_place(a, n, f.scale, o);
            unscale = f.unscale;
        }
        rms_in_place(o, n, window, unscale);
    }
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
