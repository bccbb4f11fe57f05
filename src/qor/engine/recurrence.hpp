// Recurrence matrices of trajectories and their quantification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// Recurrence matrix of a point-major trajectory of t points of dimension d
// (component k of point i at i*d + k), written into `out` (t*t bytes,
// row-major, every byte written; pages are first touched by the worker
// that fills them): (i, j) = 1 when
// the squared distance of points i and j is <= epsilon*epsilon, else 0.
// Euclidean distance, or with `angular` the squared chord distance
// sum_k 4 sin^2((x_ik - x_jk)/2). The diagonal is always 1 (even for a NaN
// point); the upper triangle is computed and mirrored, so the result is
// symmetric. InvalidDimension when the trajectory does not hold t*d values,
// t = 0 or `out` does not hold t*t bytes.
Status recurrence_matrix(std::span<const double> trajectory, std::size_t t, std::size_t d, double epsilon,
                         bool angular, std::span<std::uint8_t> out);

// Cross-recurrence matrix: (i, j) = 1 when point i of traj_a and point j of
// traj_b are within epsilon (same distances as above). Nothing is forced or
// symmetrised; every byte of `out` (t*t) is written. InvalidDimension when
// an array does not hold t*d values, t = 0 or `out` does not hold t*t bytes.
Status cross_recurrence_matrix(std::span<const double> traj_a, std::span<const double> traj_b, std::size_t t,
                               std::size_t d, double epsilon, bool angular, std::span<std::uint8_t> out);

// The eight recurrence-quantification measures of an n*n matrix (non-zero
// bytes are recurrent).
struct RqaResult {
    double rr = 0.0;
    double det = 0.0;
    double avg_diag = 0.0;
    std::uint64_t max_diag = 0;
    double ent_diag = 0.0;
    double lam = 0.0;
    double trap_time = 0.0;
    std::uint64_t max_vert = 0;
};

// Recurrence rate, determinism, mean and longest diagonal line, entropy of
// the diagonal line lengths (nats), laminarity, trapping time and longest
// vertical line. With exclude_main_diagonal the main diagonal counts as
// non-recurrent everywhere. A line is a maximal run of recurrent cells along
// a diagonal (upper and lower triangle) or a column, recorded when its
// length reaches l_min (diagonals) or v_min (columns); with a threshold of 0
// a zero-length line is recorded at every non-recurrent cell and at the end
// of every scan line that ends on a non-recurrent cell. The input is not
// modified. InvalidDimension when the matrix does not hold n*n bytes.
Result<RqaResult> rqa(std::span<const std::uint8_t> matrix, std::size_t n, std::size_t l_min, std::size_t v_min,
                      bool exclude_main_diagonal);

}  // namespace qor
