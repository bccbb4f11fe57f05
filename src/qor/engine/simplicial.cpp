/*
 * Evaluates and integrates the simplicial Kuramoto model on top of EulerPhaseCore.
 * compute_derivative fills the core's derivative buffer with the pairwise terms, then the triadic
 * mean-field term, then the drive. step checks every input and takes one checked Euler step. run
 * skips the checks and hands off to advance, which loops unchecked Euler steps. Both paths call
 * prepare_pairwise before stepping, so the pairwise coupling always matches the knm and alpha of
 * the current call.
 */
#include "qor/engine/simplicial.hpp"

#include <cmath>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"

namespace qor {

Result<SimplicialStepper> SimplicialStepper::create(std::size_t n, const IntegrationConfig& config) {
    Result<EulerPhaseCore> core = EulerPhaseCore::create(n, config);
    if (!core) return std::move(core).error();
    return SimplicialStepper(std::move(core).value());
}

void SimplicialStepper::compute_derivative(const double* phases, const double* omegas, const double* knm,
                                           double zeta, double psi, double sigma2) {
    const std::size_t n = core_.n();
    // Frequencies and pairwise coupling; the drive is added last.
    core_.base_derivative(phases, omegas, true, knm, 0.0, psi);
    double* d = core_.deriv();
    const double* s = core_.sin_table();
    const double* c = core_.cos_table();
    // The triadic term is skipped entirely for fewer than three oscillators or a zero sigma2, so
    // small networks pay nothing for the mean-field sums.
    if (n >= 3 && sigma2 != 0.0) {
        // The mean-field sums, in index order on the calling thread.
        double sum_s = 0.0;
        double sum_c = 0.0;
        for (std::size_t k = 0; k < n; ++k) sum_s += s[k];
        for (std::size_t k = 0; k < n; ++k) sum_c += c[k];
        const double nd = static_cast<double>(n);
        // The 1/n^2 normalisation folded into one factor, e.g. n = 4 and sigma2 = 2 give g =
        // 0.125.
        const double g = sigma2 / (nd * nd);
        // O(1) per oscillator: a pass over n values, far below the cost of
        // starting the pool (the pairwise rows before it run there).
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            // Worked case: three oscillators all at phase 0 give S = 0 and C = 3, so A = 0 and the
            // triadic push is zero for everyone, as expected for a fully locked state.
            const double a = sum_s * c[i] - sum_c * s[i];
            const double b = sum_s * s[i] + sum_c * c[i];
            // a + a is 2A, so each oscillator gains 2AB times sigma2/n^2, the closed form of the
            // double sum over ordered pairs.
            d[i] += b * (a + a) * g;
        }
    }
    if (zeta != 0.0) {
        // The drive expands as zeta sin(psi - theta_i) = cos theta_i * zeta sin psi - sin theta_i
        // * zeta cos psi, so psi's sine and cosine are computed once per evaluation rather than
        // once per oscillator.
        const double zs = zeta * std::sin(psi);
        const double zc = zeta * std::cos(psi);
        for (std::size_t i = 0; i < n; ++i) d[i] += c[i] * zs - s[i] * zc;
    }
}

Status SimplicialStepper::step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                               std::span<const double> alpha, double zeta, double psi, double sigma2) {
    const std::size_t n = core_.n();
    if (phases.size() != n || omegas.size() != n)
        return QorError::invalid_dimension("expected phases and omegas length " + std::to_string(n) + ", got " +
                                           std::to_string(phases.size()) + "/" + std::to_string(omegas.size()));
    if (!is_square_of(knm.size(), n) || !is_square_of(alpha.size(), n))
        return QorError::invalid_dimension("expected knm/alpha length " + std::to_string(n * n) + " got " +
                                           std::to_string(knm.size()) + "/" + std::to_string(alpha.size()));
    // One scan of the lags tells both whether they are finite and whether all are zero.
    const parallel::ArrayScan lags = parallel::scan_finite_zero(alpha, true);
    const bool finite = simd::all_finite(phases) && simd::all_finite(omegas) && lags.finite &&
                        std::isfinite(sigma2) && std::isfinite(psi) && std::isfinite(zeta);
    if (!finite) return QorError::integration_diverged("simplicial step inputs contain NaN/Inf");
    // knm is checked through the derivative (see checked_euler_step).
    core_.prepare_pairwise(knm, alpha, lags.zero);
    const bool knm_finite = core_.checked_euler_step(phases.data(), knm, [&](const double* theta) {
        compute_derivative(theta, omegas.data(), knm.data(), zeta, psi, sigma2);
    });
    if (!knm_finite) return QorError::integration_diverged("simplicial step inputs contain NaN/Inf");
    return ok_status();
}

void SimplicialStepper::run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                            double sigma2, std::span<const double> knm, std::span<const double> alpha,
                            std::uint64_t n_steps) {
    // Zero steps return before the lag scan and prepare_pairwise, so the core is left as it was.
    if (n_steps == 0) return;
    // Whether every lag is zero is decided once per call.
    advance(phases, omegas, zeta, psi, sigma2, knm, alpha, n_steps, parallel::scan_finite_zero(alpha, true).zero);
}

void SimplicialStepper::advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                                double sigma2, std::span<const double> knm, std::span<const double> alpha,
                                std::uint64_t n_steps, bool alpha_zero) {
    // Prepared once for the whole loop, because knm and alpha do not change between the steps of
    // one call.
    core_.prepare_pairwise(knm, alpha, alpha_zero);
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // The stop request is polled before each step, so an interrupt never lands in the middle
        // of a step.
        if (poll.stop()) throw interrupt::Interrupted{};
        core_.euler_step(phases.data(), [&](const double* theta) {
            compute_derivative(theta, omegas.data(), knm.data(), zeta, psi, sigma2);
        });
    }
}

}  // namespace qor
