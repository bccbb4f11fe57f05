// The Ott-Antonsen reduction: the complex order parameter z of an infinite
// population of Kuramoto oscillators with Lorentzian natural frequencies
// (centre omega_0, half-width delta) and coupling K obeys
//
//   dz/dt = (K/2)(1 - |z|^2) z - (delta + i omega_0) z,
//
// so z turns clockwise for positive omega_0 and, for K > 2 delta, settles at
// |z| = sqrt(1 - 2 delta / K).
#pragma once

#include <cstdint>

namespace qor {

struct OaState {
    double z_re;
    double z_im;
    double r;    // |z|
    double psi;  // atan2(z_im, z_re), in (-pi, pi], not wrapped
};

// n_steps classical fourth-order Runge-Kutta steps of size dt from
// z = z_re + i z_im. No checks: non-finite inputs propagate.
OaState oa_run(double z_re, double z_im, double omega_0, double delta, double k_coupling, double dt,
               std::uint64_t n_steps);

}  // namespace qor
