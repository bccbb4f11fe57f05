// Construction and cleaning of coupling matrices (flat, row-major n*n).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// K_ij = k exp(-a |i - j|) for i != j, K_ii = 0 (the chain decay law). No
// checks; the caller bounds n*n.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> chain_decay(std::size_t n, double k, double a);

// The default coupling of a chain of n oscillators and its zero lags.
struct CouplingBuild {
    std::vector<double> knm;
    std::vector<double> alpha;
    std::size_t n = 0;
};

// Checks n > 0 and base_strength, decay_alpha finite and >= 0, then builds
// the chain decay law.
Result<CouplingBuild> build_coupling(std::size_t n, double base_strength, double decay_alpha);

// The admissible projection of `knm` (n*n finite values): symmetrised by the
// mean of each pair, negative entries set to 0, diagonal 0.
Result<std::vector<double>> project_knm(std::span<const double> knm, std::size_t n);

// Every entry times (1 - reduction_factor).
std::vector<double> reduce_coupling(std::span<const double> knm, double reduction_factor);

}  // namespace qor
