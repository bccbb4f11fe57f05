// Phase-amplitude coupling: the modulation index (the normalised
// Kullback-Leibler distance of the phase-binned mean amplitudes from the
// uniform distribution) of one signal pair and of all pairs of a network.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qor {

// Modulation index of the amplitudes `amp_high` over the phases `theta_low`
// in n_bins equal phase bins, over the first min(len, len) samples. A phase
// is wrapped by fmod into [0, 2pi) (plus 2pi when negative, so a tiny
// negative phase lands in the last bin); NaN falls in bin 0. In [0, 1];
// 0.0 for no bins, no samples or a non-positive total mean amplitude; NaN
// for one bin (0/ln 1).
double modulation_index(std::span<const double> theta_low, std::span<const double> amp_high, std::size_t n_bins);

// n*n matrix of modulation indices (row i: phases of oscillator i, column j:
// amplitudes of oscillator j) of t time-major samples (step k, oscillator i
// at k*n + i). n*n zeros when t = 0 or either array holds fewer than t*n
// values.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> pac_matrix(std::span<const double> phases, std::span<const double> amplitudes, std::size_t t,
                               std::size_t n, std::size_t n_bins);

}  // namespace qor
