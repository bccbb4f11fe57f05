// Cost terms of a coupling geometry and phase state, used as the objective
// when the coupling matrix itself is optimised.
#pragma once

#include <cstddef>
#include <span>

#include "qor/types/error.hpp"

namespace qor {

struct SsgfWeights {
    double w1 = 1.0;  // incoherence 1 - R
    double w2 = 0.5;  // connectivity, enters as -lambda_2
    double w3 = 0.1;  // mean coupling magnitude
    double w4 = 0.1;  // coupling asymmetry
};

struct SsgfCosts {
    double c1 = 0.0;  // 1 - R
    double c2 = 0.0;  // -lambda_2 of the coupling's graph Laplacian (fiedler_value)
    double c3 = 0.0;  // sum |W_ij| / n^2
    double c4 = 0.0;  // ||W - W^T||_F / n
    double u_total = 0.0;
};

// The four terms and their weighted sum for the flat row-major n*n matrix
// `w` and the phases (R = 0 when there are none). `w` must hold exactly n*n
// values (InvalidDimension otherwise); finiteness and the weights are the
// caller's to check.
Result<SsgfCosts> compute_ssgf_costs(std::span<const double> w, std::span<const double> phases, std::size_t n,
                                     const SsgfWeights& weights);

}  // namespace qor
