// The UPDE integrated by symmetric (Strang) operator splitting: the free
// rotation dtheta/dt = omega is solved exactly for half a step, the coupling
// and drive part
//
//   g_i(theta) = sum_j K[i*N+j] sin(theta_j - theta_i - alpha[i*N+j]) + zeta sin(psi - theta_i)
//
// is integrated with one classical RK4 step over the whole step (every stage
// input wrapped into [0, 2pi)), and the free rotation is applied for the
// second half. Second order in dt, like the splitting itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

class SplittingStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's InvalidConfig error (only dt matters here).
    static Result<SplittingStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    double dt() const noexcept { return config_.dt; }

    // Lengths: phases and omegas n, knm and alpha n*n (InvalidDimension).
    Status check_dimensions(std::span<const double> phases, std::span<const double> omegas,
                            std::span<const double> knm, std::span<const double> alpha) const;

    // One splitting step after the length and finiteness checks; a failing
    // check leaves everything untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                std::span<const double> alpha, double zeta, double psi);

    // n_steps splitting steps. Non-finite inputs are not checked and
    // propagate; the lengths must satisfy check_dimensions (the caller
    // checks them).
    void run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
             std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps);

    // Order parameter of the state of the last coupling evaluation (the
    // wrapped fourth-stage input of the last step); (0, 0) before the first.
    OrderParameter order_parameter() const noexcept;

    // The sines and cosines order_parameter reads, the only state carried
    // from one call to the next (for pickling); restore_tables takes n
    // values each.
    std::span<const double> sin_buffer() const noexcept { return sin_; }
    std::span<const double> cos_buffer() const noexcept { return cos_; }
    void restore_tables(std::span<const double> sin, std::span<const double> cos) noexcept {
        for (std::size_t i = 0; i < n_; ++i) sin_[i] = sin[i];
        for (std::size_t i = 0; i < n_; ++i) cos_[i] = cos[i];
    }

private:
    SplittingStepper(std::size_t n, const IntegrationConfig& config);

    void prepare(std::span<const double> knm, std::span<const double> alpha, bool alpha_zero);
    void advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                 std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps, bool alpha_zero);
    void one_step(double* theta, const double* omegas, double zeta, double psi, const double* knm);
    // theta <- wrap(theta + dt * (coupling RK4 increment)).
    void rk4_coupling(double* theta, double zeta, double psi, const double* knm);

    std::size_t n_;
    IntegrationConfig config_;
    // n each: the four RK4 stages, the stage input, sin and cos of the last
    // evaluation, and zeros standing in for the frequencies in g.
    std::vector<double> k1_, k2_, k3_, k4_, stage_, sin_, cos_, zeros_;
    CouplingPlan coupling_;
};

}  // namespace qor
