// Dominant oscillation frequencies of a multichannel recording, from the
// first peak of each channel's autocorrelation.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// Frequency (cycles per unit of fs) of one centred channel of n >= 6
// samples from the first autocorrelation peak after the first zero crossing;
// 0 for a constant channel or one without such a peak.
// Throws interrupt::Interrupted when the call is interrupted.
double dominant_frequency(std::span<const double> channel, double fs);

// Distinct dominant frequencies of the channel-major `data` (channel c,
// sample s at c*n_samples + s), ascending, merged where closer than
// fs/n_samples. Empty when n_samples <= 2 or n_ch = 0. `data` must hold at
// least n_ch*n_samples values (InvalidDimension otherwise); further values
// are ignored.
Result<std::vector<double>> identify_frequencies(std::span<const double> data, std::size_t n_ch,
                                                 std::size_t n_samples, double fs);

}  // namespace qor
