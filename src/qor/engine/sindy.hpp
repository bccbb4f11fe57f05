// Phase-SINDy: sparse identification of a Kuramoto-type model
// dtheta_i/dt = omega_i + sum_{j != i} K_ij sin(theta_j - theta_i) from a
// recorded phase history, by sequentially thresholded least squares.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// The input checks of sindy_fit, in their documented order. Every failure is
// an InvalidConfig error whose text is the message shown to the user.
Status validate_sindy_inputs(std::span<const double> phases, std::size_t n_osc, std::size_t n_time, double dt,
                             double threshold, std::size_t max_iter);

// The least-squares solves are those of engine/linsolve (normal equations,
// pivoted elimination); each oscillator's refits reuse sub-blocks of its one
// set of cross products.
//
// Fits every oscillator of the time-major history (element t*n_osc + i) and
// returns the n_osc*n_osc coefficients, row i for oscillator i: (i, i) the
// natural frequency, (i, j) the coupling of j into i. Runs
// validate_sindy_inputs first; a non-finite coefficient is an InvalidConfig
// error.
Result<std::vector<double>> sindy_fit(std::span<const double> phases, std::size_t n_osc, std::size_t n_time,
                                      double dt, double threshold, std::size_t max_iter);

}  // namespace qor
