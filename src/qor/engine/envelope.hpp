// Sliding root-mean-square envelope of an amplitude series and the relative
// depth of an envelope's modulation.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// RMS over the trailing window of `window` samples ending at each index; the
// first window-1 values repeat the first full-window value. Empty input:
// empty; window 0: a copy; fewer samples than the window: zeros. A NaN or
// infinite amplitude is InvalidConfig.
Result<std::vector<double>> extract_envelope(std::span<const double> amplitudes, std::size_t window);

// (max - min)/(max + min); 0.0 for an empty array or when max + min <= 0.
double envelope_modulation_depth(std::span<const double> envelope) noexcept;

}  // namespace qor
