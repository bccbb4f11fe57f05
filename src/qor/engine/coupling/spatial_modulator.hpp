// Coupling weakened with the Euclidean distance between oscillator positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor::coupling {

// R_ij = w(d_ij) K_ij for i != j and R_ii = 0, with d_ij the Euclidean
// distance between points i and j of the point-major `positions` (n*dim) and
// w the decay law of `decay_form_code`: 0 k/(d+1), 1 k exp(-d/L),
// 2 k (d/L + 1)^(-p), 3 k/sqrt(d^2 + eps). Every parameter is validated
// whatever the code; an infinite or NaN weight fails (IntegrationDiverged).
Result<std::vector<double>> spatial_modulate_flat(std::span<const double> knm, std::span<const double> positions,
                                                  std::size_t n, std::size_t dim, double k_base,
                                                  std::int32_t decay_form_code, double decay_exponent,
                                                  double decay_length_scale, double epsilon);

}  // namespace qor::coupling
