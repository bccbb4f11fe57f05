// Inter-trial phase coherence of stimulus-locked trials, its persistence
// over pauses, and the frequency specificity of the entrainment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// ITPC time course of n_trials x n_timepoints phases stored trial-major
// (trial k, time t at k*n_timepoints + t): at each t the length of the mean
// of exp(i phi) over the trials, not clamped. Empty when either count is 0;
// all ones for a single trial (the phases are not read).
// Requires phases.size() >= n_trials*n_timepoints (checked by the caller).
std::vector<double> compute_itpc(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints);

// Mean ITPC over the pause time points: negative indices are dropped,
// indices >= n_timepoints skipped, duplicates counted; 0.0 when none is left
// or either count is 0.
double itpc_persistence(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints,
                        std::span<const std::int64_t> pause_indices);

// Mean ITPC at the target frequency over the mean ITPC of the phases scaled
// by control_freq/target_freq. 0.0 when a count is 0 or a frequency <= 0;
// +inf (or 0.0 without entrainment) when the control entrainment is below
// 1e-12.
double frequency_specificity(std::span<const double> phases, std::size_t n_trials, std::size_t n_timepoints,
                             double target_freq, double control_freq);

}  // namespace qor
