// How synchrony is spread over a network: the local order parameter of each
// oscillator among its coupled neighbours, chimera classification, the
// coherence of a subset of oscillators, and regime labels of an order-parameter
// series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// Local order parameter of every oscillator i < n: the length of the mean of
// exp(i(theta_j - theta_i)) over the neighbours j with knm[i*n + j] > 0 (the
// diagonal included; the weights act only as a mask), 0.0 for an oscillator
// without neighbours. Not clamped. Rows run in parallel.
// Requires phases.size() >= n and knm.size() >= n*n (checked by the caller).
std::vector<double> local_order_parameter(std::span<const double> phases, std::span<const double> knm,
                                          std::size_t n);

struct ChimeraResult {
    std::vector<std::int64_t> coherent;    // local order > 0.7, ascending
    std::vector<std::int64_t> incoherent;  // local order < 0.3, ascending
    double chimera_index = 0.0;            // share of oscillators in between
    std::vector<double> local_order;
};

// Classifies the oscillators by their local order parameter. Same
// preconditions as local_order_parameter; n = 0 gives empty results.
ChimeraResult detect_chimera(std::span<const double> phases, std::span<const double> knm, std::size_t n);

// Order parameter R (clamped at 1) of the phases at `indices`, in order:
// indices past the end of `phases` are skipped, duplicates count each time;
// 0.0 when nothing remains.
double layer_coherence(std::span<const double> phases, std::span<const std::uint64_t> indices);

// One label per value: 2 when r >= sync_threshold, else 1 when
// r > desync_threshold or r is NaN, else 0.
std::vector<std::int32_t> regime_labels(std::span<const double> r, double sync_threshold, double desync_threshold);

}  // namespace qor
