/*
 * Computes inter-trial phase coherence from phases stored trial-major: n_trials rows of
 * n_timepoints values. For each time point it takes the length of the mean unit vector over the
 * trials, so values run from 0 to 1. itpc_persistence averages that time course at the given pause
 * indices. frequency_specificity divides the mean coherence of the phases by that of the phases
 * scaled by control_freq / target_freq.
 */
#include "qor/engine/itpc.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// ITPC of `scale` * phases; scale = 1 for the plain time course. The trials
// are added row by row, so that each time point's sums run over the trials
// in order while the sines and cosines of a row run on SIMD lanes.
std::vector<double> itpc_scaled(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints,
                                double scale) {
    if (n_trials == 0 || n_timepoints == 0) return {};
    // A single trial's mean vector is one unit vector, so every time point is exactly 1 and no
    // sines or cosines are taken.
    if (n_trials == 1) return std::vector<double>(n_timepoints, 1.0);
    const std::size_t T = n_timepoints;
    std::vector<double> sum_cos(T, 0.0), sum_sin(T, 0.0);
    // Stack buffers of 512 values hold a block of scaled angles and their cosines and sines. Each
    // row is processed in blocks of at most that size, and the last block takes the remainder.
    constexpr std::size_t block = 512;
    alignas(64) double angle[block];
    alignas(64) double cs[block];
    alignas(64) double sn[block];
    for (std::size_t k = 0; k < n_trials; ++k) {
        const double* row = phases.data() + k * T;
        for (std::size_t start = 0; start < T; start += block) {
            const std::size_t m = std::min(block, T - start);
            const double* src = row + start;
            // Scaling is copied into angle only when needed, so the plain time course reads the
            // phases directly.
            if (scale != 1.0) {
                for (std::size_t i = 0; i < m; ++i) angle[i] = src[i] * scale;
                src = angle;
            }
            vmath::cos_n(src, cs, m);
            vmath::sin_n(src, sn, m);
            double* __restrict c = sum_cos.data() + start;
            double* __restrict s = sum_sin.data() + start;
            for (std::size_t i = 0; i < m; ++i) {
                c[i] += cs[i];
                s[i] += sn[i];
            }
        }
    }
    const double inv_k = 1.0 / static_cast<double>(n_trials);
    std::vector<double> out(T);
    for (std::size_t t = 0; t < T; ++t) {
        const double s = sum_sin[t] * inv_k;
        const double c = sum_cos[t] * inv_k;
        // For example, two trials with phases 0 and pi give mean cos 0 and mean sin 0, so the
        // value is 0. Two trials both at 0 give 1.
        out[t] = std::sqrt(s * s + c * c);
    }
    return out;
}

double mean_itpc(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints, double scale) {
    const std::vector<double> itpc = itpc_scaled(phases, n_trials, n_timepoints, scale);
    double sum = 0.0;
    for (const double v : itpc) sum += v;
    // The average is over n_timepoints, which the callers here guarantee is non-zero before
    // calling.
    return sum / static_cast<double>(n_timepoints);
}

}  // namespace

std::vector<double> compute_itpc(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints) {
    return itpc_scaled(phases, n_trials, n_timepoints, 1.0);
}

double itpc_persistence(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints,
                        std::span<const std::int64_t> pause_indices) {
    // Negative indices are never used. If every index is negative, or there are no indices, the
    // result is 0 without computing the time course.
    const bool any_pause = std::any_of(pause_indices.begin(), pause_indices.end(), [](std::int64_t i) { return i >= 0; });
    if (!any_pause || n_trials == 0 || n_timepoints == 0) return 0.0;
    const std::vector<double> itpc = compute_itpc(phases, n_trials, n_timepoints);
    double sum = 0.0;
    std::size_t count = 0;
    for (const std::int64_t i : pause_indices) {
        // Out-of-range indices are skipped. Duplicates count once each time they appear, so they
        // weigh more in the mean.
        if (i < 0 || static_cast<std::uint64_t>(i) >= n_timepoints) continue;
        sum += itpc[static_cast<std::size_t>(i)];
        ++count;
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

double frequency_specificity(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints,
                             double target_freq, double control_freq) {
    // Written as "<= 0" tests so that a NaN frequency passes and propagates.
    if (n_timepoints == 0 || n_trials == 0 || control_freq <= 0.0 || target_freq <= 0.0) return 0.0;
    const double e_target = mean_itpc(phases, n_trials, n_timepoints, 1.0);
    // The scaling is the frequency ratio. For example, target 10 and control 20 double every phase
    // before the coherence is taken.
    const double e_control = mean_itpc(phases, n_trials, n_timepoints, control_freq / target_freq);
    // A control coherence below 1e-12 counts as zero. The ratio is then infinite when the target
    // coherence is positive, and 0 otherwise.
    if (e_control < 1e-12) return e_target > 0.0 ? INFINITY : 0.0;
    return e_target / e_control;
}

}  // namespace qor
