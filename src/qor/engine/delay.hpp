// Kuramoto/UPDE dynamics with one uniform transmission delay: oscillator i
// feels oscillator j as it was d steps ago, while its own phase, its natural
// frequency and the drive act without delay,
//
//   dtheta_i/dt = omega_i + sum_j K[i*n+j] sin(theta_j(t - d*dt) - theta_i(t) - alpha[i*n+j])
//                 + zeta sin(psi - theta_i(t)),
//
// integrated by explicit Euler. Only sines and cosines of past phases are
// kept: a ring of d + 1 slots, each the n sines followed by the n cosines of
// one step's phases. Until d steps have been taken there is no history and
// the coupling reads the current phases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/engine/upde_coupling.hpp"
#include "qor/types/error.hpp"

namespace qor {

class DelayedStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // InvalidConfig error of an Euler configuration with this dt. The
    // history ring of (delay_steps + 1) * 2n doubles is allocated here.
    static Result<DelayedStepper> create(std::size_t n, double dt, std::size_t delay_steps);

    std::size_t n() const noexcept { return n_; }
    std::size_t delay_steps() const noexcept { return delay_; }
    std::uint64_t steps_taken() const noexcept { return taken_; }

    // n_steps Euler steps of phases (n, advanced in place and wrapped after
    // every step) with the same omegas (n), knm and alpha (n*n each), zeta
    // and psi. Every step checks, in order: the lengths of phases and
    // omegas, then of knm and alpha (InvalidDimension), then that the
    // phases, omegas, knm, alpha, zeta and psi are finite
    // (IntegrationDiverged). The inputs other than the phases do not change
    // during the run, so they are scanned at the first step only. A failing
    // step leaves the phases as the previous step left them.
    Status run(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
               std::span<const double> alpha, double zeta, double psi, std::uint64_t n_steps);

private:
    DelayedStepper() = default;

    std::size_t n_ = 0;
    double dt_ = 0.0;
    std::size_t delay_ = 0;
    std::size_t write_ = 0;     // slot the next step writes
    std::uint64_t taken_ = 0;   // completed steps
    std::vector<double> ring_;  // (delay + 1) slots of n sines then n cosines
    std::vector<double> deriv_;
    std::vector<double> scratch_;  // 2n, for laying out the coupling tables
    CouplingPlan plan_;
};

// The one-shot run: a stepper for (n, dt, delay_steps), n_steps steps of a
// copy of phases_init, the copy returned. With n_steps = 0 only n and dt are
// checked and the copy comes back unwrapped, without anything allocated by
// n; otherwise the lengths are compared before the stepper is built. A delay
// of at least n_steps never takes effect, so such a run is built as the run
// without delay and keeps no history it would never read.
Result<std::vector<double>> delayed_kuramoto_run(std::span<const double> phases_init, std::span<const double> omegas,
                                                 std::span<const double> knm, std::span<const double> alpha,
                                                 std::size_t n, double zeta, double psi, double dt,
                                                 std::uint64_t delay_steps, std::uint64_t n_steps);

}  // namespace qor
