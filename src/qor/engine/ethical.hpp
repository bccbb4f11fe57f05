// Ethical cost functional of a network state: a weighted reward for
// coherence, connectivity and coupling density minus phase spread, plus
// quadratic penalties for three hard constraints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/types/error.hpp"

namespace qor {

struct EthicalCostParams {
    double alpha_r = 0.0;  // weight of the coherence R
    double beta_k = 0.0;   // weight of the connectivity lambda_2 / n
    double gamma_q = 0.0;  // weight of the coupling density
    double nu_s = 0.0;     // weight of the phase spread (enters as sigma / -pi)
    double kappa = 0.0;    // weight of the penalty
    double r_min = 0.0;
    double connectivity_min = 0.0;
    double max_coupling = 0.0;
};

struct EthicalCost {
    double reward = 0.0;
    double penalty = 0.0;
    double total = 1.0;
    std::uint64_t violations = 0;
};

// Scores phases and the flat row-major n*n coupling `knm`. Averages divide by
// n, while the sums run over every entry of `phases` and (for the density and
// the largest coupling) of `knm`, whatever their lengths. n = 0 reads nothing
// and gives (0, 0, 1, 0). For n >= 2 a `knm` shorter than n*n is an
// InvalidDimension error. Non-finite values are not rejected.
Result<EthicalCost> compute_ethical_cost(std::span<const double> phases, std::span<const double> knm,
                                         std::size_t n, const EthicalCostParams& params);

// Algebraic connectivity as the ethical cost measures it: the second smallest
// diagonal entry after classical (largest-pivot) Jacobi rotations of the
// n*n matrix L with L_ij = -|K_ij| (j != i) and L_ii = sum_j |K_ij| (the
// diagonal coupling included). L is not symmetrised first, so for an
// asymmetric knm this is not an eigenvalue of any symmetric Laplacian. 0 for
// n < 2. `knm` must hold at least n*n values (InvalidDimension otherwise).
Result<double> fiedler_value_inline(std::span<const double> knm, std::size_t n);

}  // namespace qor
