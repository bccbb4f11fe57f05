// Summary oscillator state of a continuous channel given as an analytic
// signal (real and imaginary parts sampled at a fixed rate).
#pragma once

#include <span>

namespace qor {

struct AnalyticState {
    double phase = 0.0;      // phase of the last sample, in [0, 2pi]
    double omega = 0.0;      // median instantaneous angular frequency
    double amplitude = 0.0;  // mean instantaneous amplitude
    double quality = 0.0;    // 1 - (amplitude spread / mean amplitude), in [0, 1]
};

// All zeros for an empty `real` or when `imag` has another length. The
// quality is 0 when the mean amplitude is below 1e-15; omega is 0 for a
// single sample. `sample_rate` only scales omega (NaN gives a NaN omega).
// Non-finite samples propagate: a NaN instantaneous frequency makes omega
// NaN, and a NaN amplitude makes the amplitude and quality NaN.
AnalyticState extract_from_analytic(std::span<const double> real, std::span<const double> imag, double sample_rate);

}  // namespace qor
