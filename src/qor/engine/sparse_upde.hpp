// The UPDE with its coupling in compressed sparse row form: row i (the
// receiving oscillator) owns the stored links e with
// row_ptr[i] <= e < row_ptr[i+1], each acting from oscillator col_indices[e]
// with strength knm_values[e] and lag alpha_values[e]:
//
//   dtheta_i/dt = omega_i + sum_{e in row i} K_e sin(theta_c(e) - theta_i - alpha_e)
//                 + zeta sin(psi - theta_i).
//
// SparseUPDEStepper integrates it with the schemes of schemes.hpp, the
// settings and controller of the dense stepper, sparse plasticity on
// knm_values and the same wrapping. Work per derivative is O(N + nnz); no
// dense matrix is ever built.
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

class SparseUPDEStepper {
public:
    // Fails with InvalidDimension "n must be > 0", then with the
    // configuration's InvalidConfig error; allocates only afterwards.
    static Result<SparseUPDEStepper> create(std::size_t n, const IntegrationConfig& config);

    std::size_t n() const noexcept { return n_; }
    const IntegrationConfig& config() const noexcept { return config_; }
    double last_dt() const noexcept { return last_dt_; }
    const PlasticitySettings& plasticity() const noexcept { return plasticity_; }

    Status set_plasticity(double lr, double decay, double modulator) { return plasticity_.set(lr, decay, modulator); }
    void disable_plasticity() noexcept { plasticity_.enabled = false; }

    // sin and cos of the state at which the derivative was last evaluated by
    // a successful step (zeros before the first one).
    std::span<const double> sin_buffer() const noexcept { return {sin_, n_}; }
    std::span<const double> cos_buffer() const noexcept { return {cos_, n_}; }
    OrderParameter order_parameter() const noexcept;

    // One step: phases (n) advanced in place and wrapped; knm_values updated
    // in place when plasticity is enabled. A failing check leaves everything
    // untouched.
    Status step(std::span<double> phases, std::span<const double> omegas, std::span<const std::uint64_t> row_ptr,
                double zeta, double psi, std::span<const std::uint64_t> col_indices, std::span<double> knm_values,
                std::span<const double> alpha_values);

    // n_steps steps with the same inputs, stopping at the first error.
    Status run(std::span<double> phases, std::span<const double> omegas, std::span<const std::uint64_t> row_ptr,
               double zeta, double psi, std::span<const std::uint64_t> col_indices, std::span<double> knm_values,
               std::span<const double> alpha_values, std::uint64_t n_steps);

private:
    SparseUPDEStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch);

    struct Run;
    Status step_in_run(std::span<double> phases, std::span<const double> omegas,
                       std::span<const std::uint64_t> row_ptr, double zeta, double psi,
                       std::span<const std::uint64_t> col_indices, std::span<double> knm_values,
                       std::span<const double> alpha_values, Run& run);

    std::size_t n_;
    IntegrationConfig config_;
    double last_dt_;
    PlasticitySettings plasticity_;

    // Zero-filled buffers of n: Euler derivative, k1..k7, candidate, stage
    // input, the phases saved while a step's first evaluation checks the
    // links, two pairs of sin/cos buffers, then the interleaved (sin, cos)
    // pairs (2n) that the zero-lag coupling sums read. A step evaluates into
    // the working sin/cos pair and publishes it only when it stands, so a
    // failed step leaves what order_parameter reads untouched.
    FreeBuffer scratch_;
    double* deriv_;
    double* k_[7];
    double* candidate_;
    double* stage_;
    double* saved_;
    double* sin_;
    double* cos_;
    double* work_sin_;
    double* work_cos_;
    double* pairs_;
};

}  // namespace qor
