// Least-squares estimation of a Kuramoto coupling matrix from recorded phases.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace qor {

// Coefficients K_ij (row i) of dtheta_i/dt - omega_i ~ sum_j K_ij
// sin(theta_j - theta_i), fitted by ordinary least squares for one
// oscillator. `phases` is oscillator-major (n*t values), `deriv` the wrapped
// derivatives of oscillator i (t-1 values). When the call is interrupted it
// returns zeros early, and its Poll marks the enclosing polled loop stopped.
std::vector<double> solve_node(std::span<const double> phases, std::size_t n, std::size_t t, std::size_t i,
                               std::span<const double> deriv, double omega);

// The n*n estimate, rows solved in parallel; n*n zeros when t <= 2, dt is not
// finite and positive, the lengths are not n*t and n, or a phase or frequency
// is not finite.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> estimate_coupling(std::span<const double> phases, std::span<const double> omegas, std::size_t n,
                                      std::size_t t, double dt);

}  // namespace qor
