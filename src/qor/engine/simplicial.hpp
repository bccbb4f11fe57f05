// Kuramoto dynamics on a simplicial complex in which every triple of
// oscillators forms a 2-simplex: the pairwise UPDE terms plus an all-to-all
// triadic coupling of strength sigma2,
//
//   dtheta_i/dt += (sigma2 / n^2) sum_j sum_k sin(theta_j + theta_k - 2 theta_i)
//
// over all ordered pairs (j, k), i included, for n >= 3. With Z = C + iS the
// sum of the unit phasors, the double sum is Im(e^{-2i theta_i} Z^2) = 2AB,
// A = S cos theta_i - C sin theta_i, B = S sin theta_i + C cos theta_i: two
// sums per evaluation and O(1) per oscillator instead of O(n^2). Explicit
// Euler steps with wrapping, on the core shared with the hypergraph stepper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/engine/hypergraph.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

class SimplicialStepper {
public:
    // The errors of the hypergraph stepper's construction.
    static Result<SimplicialStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return core_.n(); }
    OrderParameter order_parameter() const noexcept { return core_.order_parameter(); }
    // The step and the state kept between calls (for pickling).
    double dt() const noexcept { return core_.dt(); }
    std::span<const double> sin_buffer() const noexcept { return core_.sin_buffer(); }
    std::span<const double> cos_buffer() const noexcept { return core_.cos_buffer(); }
    void restore_tables(std::span<const double> sin, std::span<const double> cos) noexcept {
        core_.restore_tables(sin, cos);
    }

    // One Euler step after the checks, in order: phases and omegas of length
    // n, knm and alpha of n*n (InvalidDimension), everything finite
    // (IntegrationDiverged). A failing check leaves everything untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                std::span<const double> alpha, double zeta, double psi, double sigma2);

    // n_steps Euler steps without checks. Preconditions (the caller checks
    // them): phases and omegas hold at least n entries, knm at least n*n, and
    // alpha is all zero or holds at least n*n. Non-finite values propagate.
    void run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi, double sigma2,
             std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps);

    // The derivative at phases into the core's derivative buffer, with the
    // pairwise coupling as prepared for the run.
    void compute_derivative(const double* phases, const double* omegas, const double* knm, double zeta, double psi,
                            double sigma2);

private:
    explicit SimplicialStepper(EulerPhaseCore core) : core_(std::move(core)) {}

    void advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi, double sigma2,
                 std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps,
                 bool alpha_zero);

    EulerPhaseCore core_;
};

}  // namespace qor
