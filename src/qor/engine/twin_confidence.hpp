// How far a digital twin has drifted from the system it models: the
// Jensen-Shannon divergence of the two phase distributions and the
// 1-Wasserstein distance between two order-parameter samples.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// Normalised histogram of phases over n_bins equal bins of [0, 2pi). Phases
// are wrapped with floor (so 2pi falls into bin 0 and a tiny negative phase
// into the last bin); NaN counts in bin 0. Every bin is 1/n_bins when no phase
// is counted. n_bins = 0 gives an empty histogram.
std::vector<double> phase_histogram(std::span<const double> phases, std::size_t n_bins);

struct TwinDivergence {
    double js = 0.0;           // Jensen-Shannon divergence of the phase histograms, in [0, ln 2]
    double wasserstein = 0.0;  // mean absolute difference of the sorted order samples
};

// Divergence of model and observation. The two order samples must be equally
// long and not empty, and n_bins must be positive (InvalidDimension
// otherwise). The samples are sorted in IEEE total order (-0.0 before +0.0,
// NaN at the ends by sign), so a NaN sample makes the distance NaN.
Result<TwinDivergence> twin_divergence(std::span<const double> model_phases, std::span<const double> observed_phases,
                                       std::span<const double> model_order, std::span<const double> observed_order,
                                       std::size_t n_bins);

}  // namespace qor
