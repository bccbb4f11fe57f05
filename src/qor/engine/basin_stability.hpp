// Basin stability of the synchronised state of a Kuramoto network: the share
// of uniformly random start configurations from which the time-averaged
// order parameter (steady_state_r of bifurcation.hpp, coupling scale 1)
// reaches a threshold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

struct BasinStability {
    double fraction;                // count / n_samples, 0.0 for no samples
    std::vector<double> r_values;   // R of each sample, in sample order
    std::uint64_t count;            // samples with R >= r_threshold (NaN never counts)
};

// Sample s starts from the phases u * 2pi of draws s*n + 1 ... s*n + n of the
// seeded Lcg (u the 31-bit draw as a fraction), oscillator 0 first, so a seed
// gives the same samples whatever runs them. Samples are measured on the pool
// in batches; each R is computed the same way whichever thread runs it.
// Preconditions as in bifurcation.hpp: omegas holds at least n values, knm
// and alpha at least n*n.
BasinStability basin_stability(std::span<const double> omegas, std::span<const double> knm,
                               std::span<const double> alpha, std::size_t n, double dt, std::uint64_t n_transient,
                               std::uint64_t n_measure, std::uint64_t n_samples, double r_threshold,
                               std::uint64_t seed);

}  // namespace qor
