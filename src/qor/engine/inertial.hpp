// Second-order (inertial) phase oscillators, the swing equation of power
// grids: every oscillator has a phase theta_i and a frequency deviation
// omega_i with inertia M_i, damping D_i and driving power P_i,
//
//   dtheta_i/dt = omega_i
//   domega_i/dt = ((sum_j K[i*N+j] sin(theta_j - theta_i) + P_i) - D_i omega_i) / M_i,
//
// with K a flat row-major N*N coupling (row = receiving oscillator), no 1/N
// factor and j = i included; there are no lags and no drive. One call of
// step() is one classical RK4 step of dt on the 2N state; the phases are
// then wrapped into [0, 2pi), the frequency deviations are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

class InertialStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's InvalidConfig error (only dt matters here).
    static Result<InertialStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    double dt() const noexcept { return config_.dt; }

    // One RK4 step: theta and omega_dot (n each) advanced in place. Checks
    // the lengths (n each, knm n*n) and finiteness first; a failing check
    // leaves everything untouched.
    Status step(std::span<double> theta, std::span<double> omega_dot, std::span<const double> power,
                std::span<const double> knm, std::span<const double> inertia, std::span<const double> damping);

    // n_steps steps with the same forces, each as step() would take it
    // (checks included), stopping at the first error. After step t the state
    // is copied into row t of theta_traj and omega_traj (n_steps*n values
    // each, or empty to keep no trajectory).
    Status run(std::span<double> theta, std::span<double> omega_dot, std::span<const double> power,
               std::span<const double> knm, std::span<const double> inertia, std::span<const double> damping,
               std::uint64_t n_steps, std::span<double> theta_traj, std::span<double> omega_traj);

    // Checks 1 and 2 of step(): the lengths of the five vectors (n each,
    // reported together) and of knm (n*n).
    Status check(std::span<const double> theta, std::span<const double> omega_dot, std::span<const double> power,
                 std::span<const double> knm, std::span<const double> inertia,
                 std::span<const double> damping) const;

private:
    InertialStepper(std::size_t n, const IntegrationConfig& config);

    void integrate(std::span<const double> power, std::span<const double> knm, std::span<const double> inertia,
                   std::span<const double> damping);

    std::size_t n_;
    IntegrationConfig config_;
    // 2n each: the state (theta, then omega), the four RK4 stages and the
    // stage input; n each: sin and cos of the phases of the last evaluation.
    std::vector<double> state_, k1_, k2_, k3_, k4_, stage_, sin_, cos_;
    CouplingPlan coupling_;
};

}  // namespace qor
