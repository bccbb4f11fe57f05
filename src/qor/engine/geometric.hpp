// The UPDE integrated on the torus: every oscillator is a point
// (cos theta, sin theta) on the unit circle, and each step rotates it by the
// explicit-Euler phase increment and re-normalises it. Phases are read off
// (and wrapped) only at the end, so a long run never wraps; to first order
// in the increment the step is the Euler step of the UPDE.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// n = phases.size() oscillators, n_steps steps of size dt of
//   dtheta_i/dt = omega_i + sum_j K[i*n+j] sin(theta_j - theta_i - alpha[i*n+j])
//                 + zeta sin(psi - theta_i)
// (no 1/n, j = i included; the drive is off only for zeta == 0, so a NaN
// zeta counts as on). Returns the n final phases in [0, 2pi); empty for
// n = 0. Non-finite inputs propagate into the result.
//
// The caller guarantees omegas.size() >= n and knm.size() >= n*n, and
// alpha.size() >= n*n unless every entry of alpha is zero (then alpha is not
// read past its end: all lags zero select the lag-free form).
std::vector<double> torus_run(std::span<const double> phases, std::span<const double> omegas,
                              std::span<const double> knm, std::span<const double> alpha, double zeta, double psi,
                              double dt, std::uint64_t n_steps);

// True when every entry compares equal to 0.0 (-0.0 too), which selects the
// lag-free form of torus_run.
bool torus_lags_zero(std::span<const double> alpha) noexcept;

}  // namespace qor
