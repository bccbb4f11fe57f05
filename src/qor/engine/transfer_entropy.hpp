// Transfer entropy between binned phase series (history of one sample).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// H(Y' | C) in nats for paired samples (target[t], condition[t]), over the
// first min(len) samples M: sum over condition states s < n_states seen at
// least twice of (count_s / M) * (-sum_a p ln p), p = joint(s, a) / count_s,
// states and target symbols in increasing order. Samples whose condition is
// >= n_states are not counted (they still count in M). 0 for M = 0.
double conditional_entropy(std::span<const std::uint64_t> target, std::span<const std::uint64_t> condition,
                           std::uint64_t n_states);

// Transfer entropy from `source` to `target` in nats, with phases binned
// into n_bins bins of width 2pi/n_bins (phases wrapped first) and a history
// of one sample: H(Y' | Y) - H(Y' | Y, X), clamped at 0. Uses the first
// L = min(len) samples; 0 when n_bins = 0 or L < 3.
double phase_transfer_entropy(std::span<const double> source, std::span<const double> target,
                              std::uint64_t n_bins);

// Transfer entropy of every ordered pair of n series of t samples each
// (oscillator-major: series i at i*t .. i*t + t - 1): element i*n + k is
// the transfer entropy from series i to series k, as phase_transfer_entropy
// computes it; the diagonal is 0. Rows run in parallel. InvalidDimension
// when the array does not hold n*t values or n = 0.
Result<std::vector<double>> transfer_entropy_matrix(std::span<const double> phases, std::size_t n, std::size_t t,
                                                    std::uint64_t n_bins);

}  // namespace qor
