// Correlation integral of a trajectory (the raw material of the
// Grassberger-Procaccia correlation dimension).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// C(eps) for every radius of `epsilons` (in their order): the fraction of
// recorded point distances strictly below eps, for a point-major trajectory
// of t points of dimension d (Euclidean distances, components summed in
// order). All t*(t-1)/2 pairs are recorded when max_pairs is at least that
// many; otherwise each of the `workers` sampling tasks k draws
// max_pairs / workers ordered pairs of distinct points from its own
// generator, seeded with (k * 11400714819323198485) XOR seed, each index a
// 31-bit draw reduced modulo t (so the sample depends on `workers`). Zeros
// when t <= 1; NaN for every radius when nothing is recorded. A NaN
// distance counts only in the denominator. InvalidDimension when the
// trajectory does not hold t*d values or workers = 0.
Result<std::vector<double>> correlation_integral(std::span<const double> trajectory, std::size_t t, std::size_t d,
                                                 std::span<const double> epsilons, std::uint64_t max_pairs,
                                                 std::uint64_t seed, std::size_t workers);

}  // namespace qor
