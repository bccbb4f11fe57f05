/*
 * Builds LagModel phase-lag matrices, either all zero or from pairwise distances scaled by 2 pi
 * over speed. estimate_from_distances checks the size, the speed and every distance before it
 * allocates anything. It then fills only the upper triangle from the distances and writes each
 * value negated into the mirrored entry, so alpha comes out antisymmetric with a zero diagonal.
 */
#include "qor/engine/lags.hpp"

#include <cmath>
#include <string>

#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"

namespace qor {

Result<LagModel> LagModel::zeros(std::size_t n) {
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n overflows for the lag matrix");
    check_allocation<double>({nn});
    return LagModel{n, std::vector<double>(nn, 0.0)};
}

Result<LagModel> LagModel::estimate_from_distances(std::span<const double> distances, std::size_t n, double speed) {
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n overflows for the lag matrix");
    if (distances.size() != nn)
        return QorError::invalid_dimension("expected " + std::to_string(nn) + "=" + std::to_string(n) + "*" +
                                           std::to_string(n) + ", got " + std::to_string(distances.size()));
    // The condition is written as a negated conjunction so that a NaN speed is rejected too.
    if (!(std::isfinite(speed) && speed > 0.0)) return QorError::integration_diverged("speed must be positive and finite");
    for (double d : distances) {
        if (!std::isfinite(d)) return QorError::integration_diverged("distances contain NaN/Inf");
        if (d < 0.0) return QorError::integration_diverged("distances must be non-negative");
    }
    for (std::size_t j = 0; j < n; ++j) {
        // The diagonal and the symmetry are checked in one pass, with each unordered pair j < l
        // compared once.
        if (std::fabs(distances[j * n + j]) > 1e-12)
            return QorError::integration_diverged("distances must have a zero diagonal");
        for (std::size_t l = j + 1; l < n; ++l)
            if (std::fabs(distances[j * n + l] - distances[l * n + j]) > 1e-12)
                return QorError::integration_diverged("distances must be symmetric physical pair distances");
    }
    LagModel out{n, std::vector<double>(nn, 0.0)};
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t l = j + 1; l < n; ++l) {
            // Only d_jl is read, since d_lj matches it to within 1e-12. Example: d = 0.5 and speed
            // = 2 give a = 2 pi * 0.25 = pi/2 and alpha_lj = -pi/2.
            const double a = TWO_PI * distances[j * n + l] / speed;
            out.alpha[j * n + l] = a;
            out.alpha[l * n + j] = -a;
        }
    return out;
}

}  // namespace qor
