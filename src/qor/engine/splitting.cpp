/*
 * Integrates the oscillator phases by Strang splitting. `step` checks the input lengths and that
 * every value is finite before it changes anything, while `run` skips those checks. Both pass to
 * `advance`, which prepares the coupling plan once and then repeats `one_step`. Each `one_step`
 * applies half a step of free rotation, one RK4 step of the coupling, then the other half of the
 * free rotation. Every coupling evaluation writes `sin_` and `cos_`, so `order_parameter` reads
 * the state of the last fourth stage.
 */
#include "qor/engine/splitting.hpp"

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"

#include <cmath>
#include <string>

#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"

namespace qor {

Result<SplittingStepper> SplittingStepper::create(std::size_t n, const IntegrationConfig& config) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    // The allocation size is checked before the constructor allocates the buffers, so a size that
    // is too large fails here and not partway through construction.
    check_allocation<double>({n, 9});  // four stages, the stage input, the tables and a zero vector
    return SplittingStepper(n, config);
}

SplittingStepper::SplittingStepper(std::size_t n, const IntegrationConfig& config)
    : n_(n), config_(config), k1_(n), k2_(n), k3_(n), k4_(n), stage_(n), sin_(n), cos_(n), zeros_(n) {}

Status SplittingStepper::check_dimensions(std::span<const double> phases, std::span<const double> omegas,
                                          std::span<const double> knm, std::span<const double> alpha) const {
    const std::size_t n = n_;
    if (phases.size() != n || omegas.size() != n)
        return QorError::invalid_dimension("expected phases and omegas length " + std::to_string(n) + ", got " +
                                           std::to_string(phases.size()) + "/" + std::to_string(omegas.size()));
    if (!is_square_of(knm.size(), n) || !is_square_of(alpha.size(), n))
        return QorError::invalid_dimension("expected knm/alpha length " + std::to_string(n * n) + " got " +
                                           std::to_string(knm.size()) + "/" + std::to_string(alpha.size()));
    return ok_status();
}

OrderParameter SplittingStepper::order_parameter() const noexcept {
    double sum_s = 0.0;
    double sum_c = 0.0;
    for (std::size_t i = 0; i < n_; ++i) sum_s += sin_[i];
    for (std::size_t i = 0; i < n_; ++i) sum_c += cos_[i];
    return order_parameter_from_sums(sum_c, sum_s, n_);
}

// `stage_` and `k4_` are lent to `prepare` as scratch. Each step writes both before reading them,
// so nothing `prepare` leaves there reaches the integration.
void SplittingStepper::prepare(std::span<const double> knm, std::span<const double> alpha, bool alpha_zero) {
    // The lags do not change within a call: their sines and cosines are laid
    // out once, and not at all when every lag is zero.
    coupling_.prepare(n_, knm, alpha, alpha_zero ? CouplingPlan::Form::ZeroLag : CouplingPlan::Form::LaggedFixed,
                      stage_.data(), k4_.data());
}

void SplittingStepper::rk4_coupling(double* theta, double zeta, double psi, const double* knm) {
    const std::size_t n = n_;
    const double h = config_.dt;
    const double half = h / 2.0;
    const double sixth = h / 6.0;
    double* k1 = k1_.data();
    double* k2 = k2_.data();
    double* k3 = k3_.data();
    double* k4 = k4_.data();
    double* y = stage_.data();
    // Passing `zeros_` as the frequencies makes each evaluation compute only the coupling and
    // drive part. The free rotation is applied exactly in `one_step`.
    auto g = [&](const double* in, double* out) {
        coupling_.evaluate(in, zeros_.data(), zeta, psi, knm, sin_.data(), cos_.data(), out);
    };
    g(theta, k1);
    // Each stage input is wrapped before it is evaluated, and the stages always start from the
    // unchanged `theta`.
    for (std::size_t i = 0; i < n; ++i) y[i] = wrap_phase(theta[i] + half * k1[i]);
    g(y, k2);
    for (std::size_t i = 0; i < n; ++i) y[i] = wrap_phase(theta[i] + half * k2[i]);
    g(y, k3);
    for (std::size_t i = 0; i < n; ++i) y[i] = wrap_phase(theta[i] + h * k3[i]);
    g(y, k4);
    // The weights are 1, 2, 2, 1 times h/6, and the parentheses fix the order of summation, so the
    // rounding is the same on every run.
    for (std::size_t i = 0; i < n; ++i)
        theta[i] = wrap_phase(theta[i] + sixth * (((k1[i] + 2.0 * k2[i]) + 2.0 * k3[i]) + k4[i]));
}

void SplittingStepper::one_step(double* theta, const double* omegas, double zeta, double psi, const double* knm) {
    const std::size_t n = n_;
    const double half = config_.dt / 2.0;
    // Free rotation is exact over half a step. For example, with theta = 6.28, omega = 1 and dt =
    // 0.02, theta becomes 6.29, which wraps to about 0.0068.
    for (std::size_t i = 0; i < n; ++i) theta[i] = wrap_phase(theta[i] + half * omegas[i]);
    rk4_coupling(theta, zeta, psi, knm);
    for (std::size_t i = 0; i < n; ++i) theta[i] = wrap_phase(theta[i] + half * omegas[i]);
}

Status SplittingStepper::step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                              std::span<const double> alpha, double zeta, double psi) {
    // All the checks run before any write, so a rejected step leaves the phases unchanged.
    QOR_TRY(check_dimensions(phases, omegas, knm, alpha));
    // One scan of the lags tells both whether they are finite and whether all are zero.
    const parallel::ArrayScan lags = parallel::scan_finite_zero(alpha, true);
    const bool finite = simd::all_finite(phases) && simd::all_finite(omegas) &&
                        parallel::scan_finite_zero(knm, false).finite && lags.finite && std::isfinite(zeta) &&
                        std::isfinite(psi);
    if (!finite) return QorError::integration_diverged("splitting step inputs contain NaN/Inf");
    advance(phases, omegas, zeta, psi, knm, alpha, 1, lags.zero);
    return ok_status();
}

void SplittingStepper::run(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                           std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps) {
    // Zero steps return before `prepare`, so no coupling tables are built.
    if (n_steps == 0) return;
    advance(phases, omegas, zeta, psi, knm, alpha, n_steps, parallel::scan_finite_zero(alpha, true).zero);
}

void SplittingStepper::advance(std::span<double> phases, std::span<const double> omegas, double zeta, double psi,
                               std::span<const double> knm, std::span<const double> alpha, std::uint64_t n_steps,
                               bool alpha_zero) {
    // `knm` and `alpha` stay fixed for the whole call, so the plan is built once and not once per
    // step.
    prepare(knm, alpha, alpha_zero);
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // An interrupt throws between steps. The steps already taken stay applied to `phases`.
        if (poll.stop()) throw interrupt::Interrupted{};
        one_step(phases.data(), omegas.data(), zeta, psi, knm.data());
    }
}

}  // namespace qor
