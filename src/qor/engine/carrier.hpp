// Decoding of a latent code into a non-negative coupling matrix.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// softplus(s) = ln(e^s + 1), taken as s above 20 and 0 below -20.
double softplus(double s) noexcept;

// K[r] = softplus(sum_j a[r*d + j]*z[j]) for the n*n cells r (d = z.size()),
// with a zero diagonal. `a` must hold at least n*n*d values
// (InvalidDimension otherwise); further values are ignored.
Result<std::vector<double>> carrier_decode(std::span<const double> z, std::span<const double> a, std::size_t n);

}  // namespace qor
