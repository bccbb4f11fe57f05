// Pairwise phase distances and the persistent entropy of a phase set.
#pragma once

#include <span>
#include <vector>

namespace qor {

// N*N row-major matrix of |atan2(sin d, cos d)| with d = theta_j - theta_i:
// the absolute phase difference wrapped to [0, pi]. Symmetric, zero diagonal.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> phase_distance_matrix(std::span<const double> phases);

// Normalised persistent entropy of the single-linkage merges of the phases
// under the distance above: the merge distances (lifetimes) L <= max_radius,
// H = -sum p ln p over the positive ones with p = L / sum L, divided by
// ln m for m >= 2 positive lifetimes. 0.0 for at most one phase, no
// lifetime, sum L < 1e-15 or m <= 1. NaN when a phase is not finite (its
// distances are NaN and have no place in the merge order). A NaN
// max_radius stops no merge.
// Throws interrupt::Interrupted when the call is interrupted.
double compute_npe(std::span<const double> phases, double max_radius);

}  // namespace qor
