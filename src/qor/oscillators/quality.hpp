// Reliability of state transitions and of per-channel phase estimates.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// Quality of a step of `step_size` states on a ring of `n_states`: staying
// put 0.2, one step 1.0, longer steps 1 - (k - 1)/n with a floor of 0.1
// (0.1 outright when n_states is 0).
inline double transition_quality(std::uint64_t step_size, std::uint64_t n_states) noexcept {
    if (step_size == 0) return 0.2;
    if (step_size == 1) return 1.0;
    if (n_states == 0) return 0.1;
    return std::max(0.1, 1.0 - static_cast<double>(step_size - 1) / static_cast<double>(n_states));
}

// out[0] = initial_quality, out[i] = transition_quality(|s_i - s_{i-1}|,
// n_states) with the exact unsigned distance of the two signed indices.
// Empty for an empty sequence.
std::vector<double> transition_qualities(std::span<const std::int64_t> state_indices, std::uint64_t n_states,
                                         double initial_quality);

// Aggregates per-channel quality values. The thresholds are taken as given;
// a non-finite one makes every query return its neutral answer.
struct PhaseQualityScorer {
    double collapse_threshold = 0.1;
    double min_quality = 0.3;

    // Amplitude-weighted mean of the qualities clamped to [0, 1], over the
    // positions both lists have and where both values are finite; weights
    // are max(amplitude, 1e-12). 0.0 for empty lists, non-finite thresholds
    // or no usable position.
    double score(std::span<const double> qualities, std::span<const double> amplitudes) const;

    // True when strictly more than half (rounded down) of the qualities are
    // below collapse_threshold or not finite; also for no qualities or a
    // non-finite threshold.
    bool is_collapsed(std::span<const double> qualities) const;

    // Per channel: the quality clamped to [0, 1] when it is finite and at
    // least min_quality, else 0.0 (all zeros for a non-finite min_quality).
    std::vector<double> downweight_mask(std::span<const double> qualities) const;
};

}  // namespace qor
