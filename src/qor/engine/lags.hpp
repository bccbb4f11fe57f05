// Phase-lag matrices from propagation delays.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// n oscillators' lags alpha (n*n, row-major, antisymmetric, zero diagonal).
struct LagModel {
    std::size_t n = 0;
    std::vector<double> alpha;

    // All lags zero (n*n overflow is an InvalidDimension error).
    static Result<LagModel> zeros(std::size_t n);
    // alpha_jl = 2 pi d_jl / speed for l > j, alpha_lj = -alpha_jl, from a
    // finite, non-negative, symmetric (to 1e-12) distance matrix with a zero
    // diagonal and a finite positive speed.
    static Result<LagModel> estimate_from_distances(std::span<const double> distances, std::size_t n, double speed);
};

}  // namespace qor
