// The sheaf UPDE: every oscillator carries d phase components, and
// oscillators are coupled through d x d restriction maps,
//
//   dtheta_{i,a}/dt = omega_{i,a}
//       + sum_k sum_b R[((i*N + k)*d + a)*d + b] sin(theta_{k,b} - theta_{i,a})
//       + zeta sin(psi_a - theta_{i,a}),
//
// phases and frequencies oscillator-major (component a of oscillator i at
// i*d + a), one drive phase per component. SheafUPDEStepper integrates it
// with the fixed-step schemes of schemes.hpp, repeated n_substeps times, or
// with the interval scheme there ("rk45": each repetition integrates an
// interval of dt under error control), and wraps every component into
// [0, 2pi).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/engine/upde_coupling.hpp"
#include "qor/types/config.hpp"
#include "qor/types/error.hpp"

namespace qor {

class SheafUPDEStepper {
public:
    // Fails with InvalidDimension "n and d must both be > 0", then with the
    // configuration's InvalidConfig error, then, for "rk45", with
    // InvalidConfig when dt is below the interval scheme's step floor (no
    // step could then be taken inside an interval); allocates only afterwards.
    static Result<SheafUPDEStepper> create(std::size_t n, std::size_t d, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    std::size_t d() const noexcept { return d_; }
    const IntegrationConfig& config() const noexcept { return config_; }
    double last_dt() const noexcept { return last_dt_; }

    // One step: phases (n*d) advanced in place and wrapped. A failing check
    // leaves everything untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, std::span<const double> restriction_maps,
                double zeta, std::span<const double> psi);
    // n_steps steps with the same inputs, stopping at the first error.
    Status run(std::span<double> phases, std::span<const double> omegas, std::span<const double> restriction_maps,
               double zeta, std::span<const double> psi, std::uint64_t n_steps);

private:
    SheafUPDEStepper(std::size_t n, std::size_t d, const IntegrationConfig& config, FreeBuffer scratch);

    Status check(std::span<const double> phases, std::span<const double> omegas,
                 std::span<const double> restriction_maps, double zeta, std::span<const double> psi,
                 bool inputs_checked) const;
    void integrate(std::span<double> phases, std::span<const double> omegas, std::span<const double> restriction_maps,
                   double zeta, std::span<const double> psi);

    std::size_t n_;
    std::size_t d_;
    IntegrationConfig config_;
    double last_dt_;

    // Thirteen zero-filled buffers of n*d (Euler derivative, k1..k7,
    // candidate, stage input, error vector, sin, cos), then sin psi_a and
    // cos psi_a (d each).
    FreeBuffer scratch_;
    double* deriv_;
    double* k_[7];
    double* candidate_;
    double* stage_;
    double* error_;
    double* sin_;
    double* cos_;
    double* sin_psi_;
    double* cos_psi_;
};

}  // namespace qor
