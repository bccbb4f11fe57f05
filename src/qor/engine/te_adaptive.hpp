// Coupling adaptation driven by a transfer-entropy matrix.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// New n*n coupling matrix: K'_ij = max(0, K_ij*(1 - decay) + lr*TE_ij) for
// i != j (a NaN becomes 0), K'_ii = 0. Reads the first n*n values of knm
// and te (the diagonals are not read). InvalidDimension when either holds
// fewer than n*n values.
Result<std::vector<double>> te_adapt_coupling(std::span<const double> knm, std::span<const double> te,
                                              std::size_t n, double lr, double decay);

}  // namespace qor
