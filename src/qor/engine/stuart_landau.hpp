// Stuart-Landau oscillators: the UPDE with an amplitude per oscillator. The
// state is 2N values, phases theta in [0, N) and amplitudes r in [N, 2N):
//
//   dtheta_i/dt = omega_i + sum_j K[i*N+j] sin(theta_j - theta_i - alpha[i*N+j])
//                 + zeta sin(psi - theta_i)
//   dr_i/dt     = (mu_i - r_i^2) r_i
//                 + epsilon sum_j Kr[i*N+j] max(r_j, 0) cos(theta_j - theta_i - alpha[i*N+j])
//
// with K, Kr and alpha flat row-major N*N (the row is the receiving
// oscillator), no 1/N factor and j = i included. StuartLandauStepper
// integrates the 2N-vector with the schemes and controller of schemes.hpp;
// after each step the phases are wrapped into [0, 2pi) and negative
// amplitudes are set to 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

// Inputs of a Stuart-Landau step other than the state.
struct StuartLandauInputs {
    std::span<const double> omegas;  // n
    std::span<const double> mu;      // n
    std::span<const double> knm;     // n*n
    std::span<const double> knm_r;   // n*n
    double zeta = 0.0;
    double psi = 0.0;
    std::span<const double> alpha;   // n*n
    double epsilon = 0.0;
};

class StuartLandauStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's InvalidConfig error; allocates only afterwards.
    static Result<StuartLandauStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    const IntegrationConfig& config() const noexcept { return config_; }
    double last_dt() const noexcept { return last_dt_; }

    // One step of the state (2n) in place. A failing check leaves everything
    // untouched.
    Status step(std::span<double> state, const StuartLandauInputs& in);
    // n_steps steps with the same inputs, stopping at the first error.
    Status run(std::span<double> state, const StuartLandauInputs& in, std::uint64_t n_steps);

private:
    StuartLandauStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch);

    Status check(std::span<const double> state, const StuartLandauInputs& in, bool inputs_checked) const;
    // Every lag +-0: the coupling sums need no sine or cosine per pair.
    bool all_lags_zero(const StuartLandauInputs& in) const noexcept;
    void integrate(std::span<double> state, const StuartLandauInputs& in, bool zero_lag);

    std::size_t n_;
    IntegrationConfig config_;
    double last_dt_;

    // Ten zero-filled buffers of 2n (Euler derivative, k1..k7, candidate,
    // stage input) followed by five of n: sin, cos, the amplitude-weighted
    // max(r, 0) sin and max(r, 0) cos, and max(r, 0).
    FreeBuffer scratch_;
    double* deriv_;
    double* k_[7];
    double* candidate_;
    double* stage_;
    double* sin_;
    double* cos_;
    double* rsin_;
    double* rcos_;
    double* rplus_;
};

}  // namespace qor
