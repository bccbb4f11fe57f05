// Instantaneous phase, amplitude and frequency of a real signal through its
// analytic signal, computed with direct (not fast) Fourier transforms.
#pragma once

#include <span>
#include <vector>

namespace qor {

struct AnalyticPhases {
    std::vector<double> phases;       // in [0, 2pi)
    std::vector<double> amplitudes;   // |z_j|
    std::vector<double> inst_freq;    // cycles per unit of fs, 0 at j = 0
    double dominant_freq = 0.0;       // fs*D/N of the largest bin 1..N/2
};

// Empty arrays and 0.0 for fewer than 4 samples. `fs` is not checked.
// Throws interrupt::Interrupted when the call is interrupted.
AnalyticPhases extract_phases(std::span<const double> signal, double fs);

}  // namespace qor
