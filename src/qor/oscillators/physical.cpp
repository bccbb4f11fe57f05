#include "qor/oscillators/physical.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// Median of the values (reordered in place); the mean of the two middle
// values for an even count. NaN when any value is NaN: a selection under `<`
// is undefined for unordered values (and may run past the range), and a
// median of data holding NaN has no meaning either.
double median_in_place(std::vector<double>& v) {
    for (const double x : v)
        if (std::isnan(x)) return x;
    const std::size_t k = v.size() / 2;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(k);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    // After the selection every value left of mid is <= *mid, so the lower
    // middle value is the largest of them.
    const double lower = *std::max_element(v.begin(), mid);
    return (lower + *mid) / 2.0;
}

}  // namespace

AnalyticState extract_from_analytic(std::span<const double> real, std::span<const double> imag, double sample_rate) {
    const std::size_t n = real.size();
    if (n == 0 || imag.size() != n) return {};

    std::vector<double> phases(n);
    // Holds the amplitudes first, then the instantaneous frequencies.
    std::vector<double> work(n);
    const double* re = real.data();
    const double* im = imag.data();
    double* ph = phases.data();
    double* amp = work.data();
#pragma omp simd
    for (std::size_t i = 0; i < n; ++i) {
        ph[i] = std::atan2(im[i], re[i]);
        amp[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    }
    double amplitude_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) amplitude_sum += amp[i];
    const double nd = static_cast<double>(n);
    const double mean_amplitude = amplitude_sum / nd;

    AnalyticState out;
    out.amplitude = mean_amplitude;
    out.phase = wrap_phase(phases[n - 1]);
    if (!(mean_amplitude < 1e-15)) {
        double squares = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = work[i] - mean_amplitude;
            squares += d * d;
        }
        const double spread = std::sqrt(squares / nd);
        out.quality = std::clamp(1.0 - spread / mean_amplitude, 0.0, 1.0);
    }
    if (n < 2) return out;

    // Unwrap in place: each step is taken as the equivalent step in
    // [-pi, pi), measured from the previous unwrapped value.
    for (std::size_t i = 1; i < n; ++i) {
        double d = fmod_two_pi(phases[i] - phases[i - 1] + PI) - PI;
        if (d < -PI) d += TWO_PI;
        phases[i] = phases[i - 1] + d;
    }
    // Instantaneous frequency in cycles per unit time: one-sided differences
    // at the ends, central differences inside.
    work[0] = (phases[1] - phases[0]) * sample_rate / TWO_PI;
    work[n - 1] = (phases[n - 1] - phases[n - 2]) * sample_rate / TWO_PI;
    for (std::size_t i = 1; i + 1 < n; ++i) work[i] = (phases[i + 1] - phases[i - 1]) * 0.5 * sample_rate / TWO_PI;
    out.omega = TWO_PI * median_in_place(work);
    return out;
}

}  // namespace qor
