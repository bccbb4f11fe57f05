// The UPDE: N phase oscillators with natural frequencies, pairwise sine
// coupling through knm with phase lags alpha, and a common drive of strength
// zeta toward the phase psi,
//
//   dtheta_i/dt = omega_i + sum_j K[i*N+j] sin(theta_j - theta_i - alpha[i*N+j])
//                 + zeta sin(psi - theta_i),
//
// with K and alpha flat row-major N*N arrays (the row is the receiving
// oscillator), no 1/N factor and j = i included.
//
// UPDEStepper integrates it with the schemes of schemes.hpp (the right-hand
// side is upde_coupling.hpp's), applies the coupling plasticity after every
// step when enabled and wraps the phases into [0, 2pi). It owns all scratch
// memory it needs for N oscillators, so steps never allocate; tables that
// depend only on the lags are prepared once per run of steps. The Doppler
// and moving-frame schedule runs are in upde_schedules.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/engine/common.hpp"
#include "qor/engine/plasticity.hpp"
#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

// n_steps * n, the length of a schedule of n_steps rows of n values, or
// false when it does not fit in a size.
inline bool schedule_length(std::uint64_t n_steps, std::size_t n, std::size_t& out) noexcept {
    return !__builtin_mul_overflow(n_steps, n, &out);
}

class UPDEStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's own InvalidConfig error; allocates only afterwards.
    static Result<UPDEStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    const IntegrationConfig& config() const noexcept { return config_; }
    // Step size the next RK45 step tries first.
    double last_dt() const noexcept { return last_dt_; }
    const PlasticitySettings& plasticity() const noexcept { return plasticity_; }

    Status set_plasticity(double lr, double decay, double modulator) { return plasticity_.set(lr, decay, modulator); }
    void disable_plasticity() noexcept { plasticity_.enabled = false; }

    // sin and cos of the state at which the derivative was last evaluated
    // (zeros before the first step).
    std::span<const double> sin_buffer() const noexcept { return {sin_, n_}; }
    std::span<const double> cos_buffer() const noexcept { return {cos_, n_}; }
    // Order parameter of the state the buffers describe; (0, 0) before the first step.
    OrderParameter order_parameter() const noexcept;

    // Restores the state carried from one call to the next (for pickling):
    // the adaptive step proposal and the sines and cosines order_parameter
    // reads. The caller gives n values each.
    void restore_run_state(double last_dt, std::span<const double> sin, std::span<const double> cos) noexcept {
        last_dt_ = last_dt;
        for (std::size_t i = 0; i < n_; ++i) sin_[i] = sin[i];
        for (std::size_t i = 0; i < n_; ++i) cos_[i] = cos[i];
    }

    // One step: phases (n) advanced in place and wrapped; knm (n*n) updated
    // in place when plasticity is enabled. A failing input check leaves
    // everything untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, std::span<double> knm, double zeta,
                double psi, std::span<const double> alpha);

    // n_steps steps with the same inputs, stopping at the first error.
    Status run(std::span<double> phases, std::span<const double> omegas, std::span<double> knm, double zeta,
               double psi, std::span<const double> alpha, std::uint64_t n_steps);

    // n_steps steps, step t taking row t of omega_schedule (n_steps*n values) as its frequencies.
    Status run_omega_schedule(std::span<double> phases, std::span<const double> omega_schedule,
                              std::span<double> knm, double zeta, double psi, std::span<const double> alpha,
                              std::uint64_t n_steps);

    // A run of steps (one step, a run or a schedule run) with what it has
    // learned about its inputs: the coupling and the lags are checked once
    // and then tracked, and the coupling tables are laid out once.
    struct Run {
        bool coupling_changes = false;      // knm may change between the steps of this run
        bool apply_plasticity = true;
        bool tables_ready = false;          // coupling tables laid out for this run's alpha
        bool knm_checked_finite = false;    // knm checked finite and unchanged since
        bool alpha_checked_finite = false;
        bool alpha_zero = false;            // every lag is +-0 (valid once alpha_checked_finite)
        bool knm_changed = false;           // knm changed since the tables were made from it
    };
    // A run whose coupling changes when plasticity is enabled.
    Run begin_run() const noexcept {
        Run run;
        run.coupling_changes = plasticity_.enabled;
        return run;
    }

    // One step of a run: the checks and the step of step(). A caller that
    // changes knm between steps sets knm_changed (and clears
    // knm_checked_finite unless it checked the new values itself).
    Status step_in_run(std::span<double> phases, std::span<const double> omegas, std::span<double> knm, double zeta,
                       double psi, std::span<const double> alpha, Run& run);

private:
    UPDEStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch);

    void integrate(std::span<double> phases, const double* omegas, double zeta, double psi);

    std::size_t n_;
    IntegrationConfig config_;
    double last_dt_;
    PlasticitySettings plasticity_;

    // Twelve zero-filled buffers of n: Euler derivative, k1..k7, candidate,
    // stage input, sin, cos.
    FreeBuffer scratch_;
    double* deriv_;
    double* k_[7];
    double* candidate_;
    double* stage_;
    double* sin_;
    double* cos_;

    CouplingPlan coupling_;
    const double* knm_ = nullptr;  // coupling of the step being integrated (row-major)
};

}  // namespace qor
