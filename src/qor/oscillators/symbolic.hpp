// Phases of discrete state sequences: positions on a ring of states and
// progress along a walk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// fmod(index * 2pi / count, 2pi), the integers converted to double (multiply
// first, then divide); 0.0 when count is 0. Serves both the ring phase of a
// state and the phase of a position along a walk.
double ring_phase(std::uint64_t index, std::uint64_t count) noexcept;

// Ring phase of every index, each first reduced into [0, n_states) by the
// Euclidean remainder (negative indices wrap from the top). All zeros when
// n_states is 0. Precondition: 0 <= n_states (the binding layer refuses
// counts that do not fit a signed 64-bit value).
std::vector<double> ring_phases(std::span<const std::int64_t> state_indices, std::int64_t n_states);

// Phase of the cumulative path length |s_i - s_{i-1}| (saturating at
// 2^64 - 1) over the total length (1 when the sequence never moves). One
// index gives its ring phase with n_states; n_states is not used otherwise.
// Same precondition on n_states as ring_phases.
std::vector<double> graph_walk_phases(std::span<const std::int64_t> state_indices, std::int64_t n_states);

}  // namespace qor
