// Winding numbers: how many full turns each oscillator made over a recorded
// phase history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// `history` holds T = len/N rows of N = n_oscillators phases, time-major
// (row s, oscillator i at s*N + i). Each oscillator's steps are taken as
// their principal values in (-pi, pi] (a step of exactly +-pi counts as
// +pi) and summed in time order; the winding number is floor(total / 2pi),
// saturated to int64 (NaN gives 0). Empty for N = 0; N zeros when T <= 1 or
// the length is not a multiple of N.
std::vector<std::int64_t> winding_numbers(std::span<const double> history, std::size_t n_oscillators);

}  // namespace qor
