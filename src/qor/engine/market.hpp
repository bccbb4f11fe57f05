// Synchrony of a panel of phase series on a common clock: the order
// parameter at every step and the pairwise phase-locking values in a sliding
// window.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qor {

// R at each of t steps of n series stored time-major (step s, series i at
// s*n + i): sqrt(C^2 + S^2) with C, S the sums of cos and sin over the
// series (in order) times 1/n; not clamped. Empty when t or n is 0. Steps
// run in parallel. Requires phases.size() >= t*n (checked by the caller).
std::vector<double> market_order_parameter(std::span<const double> phases, std::size_t t, std::size_t n);

// Phase-locking values of all pairs in every window of `window` steps:
// (t - window + 1) consecutive n*n blocks, block m holding
// |mean over l < window of exp(i(theta[m+l][j] - theta[m+l][i]))| at i*n + j
// (symmetric, diagonal 1 up to rounding). Empty when n or window is 0 or
// window > t. Blocks run in parallel. Requires phases.size() >= t*n and
// (t - window + 1)*n*n to be representable (checked by the caller).
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> market_plv(std::span<const double> phases, std::size_t t, std::size_t n, std::size_t window);

}  // namespace qor
