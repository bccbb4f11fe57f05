/*
 * Advances n coupled phase oscillators by one or many steps with the configured integration
 * scheme. create validates its input and allocates one zeroed buffer of 12n doubles, which the
 * constructor carves into a derivative array, seven stage slots, a candidate, a stage and
 * sine/cosine arrays. Each step checks sizes and finiteness, prepares the coupling tables once per
 * run or refreshes them, integrates through coupling_.evaluate, optionally applies plasticity to
 * knm and wraps the phases. A Run value carries what was already checked or prepared from step to
 * step within run and run_omega_schedule, while step starts a fresh one on every call.
 */
#include "qor/engine/upde.hpp"

#include "qor/engine/interrupt.hpp"

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"
#include "qor/types/format.hpp"

namespace qor {
namespace {

using simd::all_finite;

void wrap_all(std::span<double> phases) noexcept {
    for (double& x : phases) x = wrap_phase(x);
}

QorError dimension_error(std::size_t n, std::span<const double> phases, std::span<const double> omegas) {
    return QorError::invalid_dimension("expected " + std::to_string(n) + ", got phases=" +
                                       std::to_string(phases.size()) + " omegas=" + std::to_string(omegas.size()));
}

QorError coupling_dimension_error(std::size_t n, std::size_t knm_size, std::size_t alpha_size) {
    // Computed in 128 bits so that the message shows the right expected size even when n*n
    // overflows size_t.
    const unsigned __int128 nn = static_cast<unsigned __int128>(n) * n;
    return QorError::invalid_dimension("expected " + fmt_u128(nn) + "=" + std::to_string(n) + "*" +
                                       std::to_string(n) + ", got knm=" + std::to_string(knm_size) +
                                       " alpha=" + std::to_string(alpha_size));
}

}  // namespace

Result<UPDEStepper> UPDEStepper::create(std::size_t n, const IntegrationConfig& config) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    const std::size_t count = check_allocation<double>({n, 12});
    // calloc: zero pages are only touched when used.
    FreeBuffer scratch(static_cast<double*>(std::calloc(count, sizeof(double))));
    // A failed allocation throws instead of returning an error Result.
    if (!scratch) throw std::bad_alloc();
    return UPDEStepper(n, config, std::move(scratch));
}

UPDEStepper::UPDEStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch)
    : n_(n), config_(config), last_dt_(config.dt), scratch_(std::move(scratch)) {
    double* p = scratch_.get();
    deriv_ = p;
    // k_[s] occupies block 1 + s, from k_[0] at offset n to k_[6] at 7n; block 0 is deriv_.
    for (int s = 0; s < 7; ++s) k_[s] = p + static_cast<std::size_t>(1 + s) * n;
    candidate_ = p + 8 * n;
    stage_ = p + 9 * n;
    sin_ = p + 10 * n;
    cos_ = p + 11 * n;
}

OrderParameter UPDEStepper::order_parameter() const noexcept {
    // Starting from -0.0 keeps any finite sum unchanged; before the first step the sums read the
    // zeros left by calloc.
    double sum_s = -0.0;
    double sum_c = -0.0;
    for (std::size_t i = 0; i < n_; ++i) sum_s += sin_[i];
    for (std::size_t i = 0; i < n_; ++i) sum_c += cos_[i];
    return order_parameter_from_sums(sum_c, sum_s, n_);
}

void UPDEStepper::integrate(std::span<double> phases, const double* omegas, double zeta, double psi) {
    // Adapts coupling_.evaluate to the scheme's (in, out) derivative form, binding omegas, zeta,
    // psi and knm_, so knm_ must be set before integrate is called.
    auto f = [&](const double* in, double* out) { coupling_.evaluate(in, omegas, zeta, psi, knm_, sin_, cos_, out); };
    switch (config_.method) {
        case IntegrationMethod::Euler:
            schemes::euler(phases, {deriv_, n_}, config_.dt, config_.n_substeps, f);
            break;
        case IntegrationMethod::RK4:
            schemes::rk4(phases, schemes::Rk4Buffers{k_[0], k_[1], k_[2], k_[3], stage_}, config_.dt,
                         config_.n_substeps, f);
            break;
        case IntegrationMethod::RK45: {
            schemes::Rk45Buffers b{{k_[0], k_[1], k_[2], k_[3], k_[4], k_[5], k_[6]}, candidate_, stage_};
            schemes::rk45(phases, b, last_dt_, config_.dt, config_.atol, config_.rtol, f);
            break;
        }
    }
}

Status UPDEStepper::step_in_run(std::span<double> phases, std::span<const double> omegas, std::span<double> knm,
                                double zeta, double psi, std::span<const double> alpha, Run& run) {
    const std::size_t n = n_;
    if (phases.size() != n || omegas.size() != n) return dimension_error(n, phases, omegas);
    if (!is_square_of(knm.size(), n) || !is_square_of(alpha.size(), n))
        return coupling_dimension_error(n, knm.size(), alpha.size());
    // Phases are scanned on every step, whereas the knm and alpha checks are tracked through run.
    if (!all_finite(phases)) return QorError::integration_diverged("input phases contain NaN/Inf");
    // Within a run the coupling changes only through this stepper (or as its
    // caller says) and the lags not at all, so each is scanned once and then
    // tracked.
    bool finite = all_finite(omegas) && (run.knm_checked_finite || parallel::scan_finite_zero(knm, false).finite);
    // The alpha scan also records whether every lag is zero, which selects the ZeroLag form below.
    if (finite && !run.alpha_checked_finite) {
        const parallel::ArrayScan a = parallel::scan_finite_zero(alpha, true);
        finite = a.finite;
        run.alpha_zero = a.zero;
    }
    if (!finite || !std::isfinite(plasticity_.modulator))
        return QorError::integration_diverged("omegas/knm/alpha/modulator contain NaN/Inf");
    // Reached only when every check passed; the plasticity update below can clear
    // knm_checked_finite again.
    run.knm_checked_finite = true;
    run.alpha_checked_finite = true;
    if (!std::isfinite(zeta)) return QorError::integration_diverged("zeta is NaN/Inf");
    if (!std::isfinite(psi)) return QorError::integration_diverged("psi is NaN/Inf");

    if (!run.tables_ready) {
        // The form is fixed once per run: zero lags take precedence, and otherwise the caller's
        // coupling_changes flag picks the lagged variant.
        const CouplingPlan::Form form = run.alpha_zero         ? CouplingPlan::Form::ZeroLag
                                        : run.coupling_changes ? CouplingPlan::Form::LaggedChanging
                                                               : CouplingPlan::Form::LaggedFixed;
        // stage_ and candidate_ serve as scratch for prepare before integrate uses them.
        coupling_.prepare(n, knm, alpha, form, stage_, candidate_);
        run.tables_ready = true;
        run.knm_changed = false;
    } else if (run.knm_changed) {
        // After plasticity has changed knm, only the coupling values are refreshed, not the whole
        // plan.
        coupling_.refresh_coupling(knm);
        run.knm_changed = false;
    }
    // Set on every step because the span may differ between calls; f reads it during integrate.
    knm_ = knm.data();
    integrate(phases, omegas.data(), zeta, psi);
    if (plasticity_.enabled && run.apply_plasticity) {
        // The update reads the sine and cosine buffers left by integration and reports whether knm
        // stayed finite; a false result forces a full knm scan on the next step.
        run.knm_checked_finite = PlasticityModel::update_finite_knm(sin_buffer(), cos_buffer(), knm, plasticity_.lr,
                                                             plasticity_.decay, plasticity_.modulator, config_.dt);
        run.knm_changed = true;
    }
    wrap_all(phases);
    return ok_status();
}

Status UPDEStepper::step(std::span<double> phases, std::span<const double> omegas, std::span<double> knm,
                         double zeta, double psi, std::span<const double> alpha) {
    // A fresh Run, so each call to step repeats every check and the table preparation.
    Run run = begin_run();
    return step_in_run(phases, omegas, knm, zeta, psi, alpha, run);
}

Status UPDEStepper::run(std::span<double> phases, std::span<const double> omegas, std::span<double> knm, double zeta,
                        double psi, std::span<const double> alpha, std::uint64_t n_steps) {
    Run run = begin_run();
    interrupt::Poll poll;
    // The poll comes before each step; steps already taken stay applied to phases and knm when a
    // later step is interrupted or fails.
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        QOR_TRY(step_in_run(phases, omegas, knm, zeta, psi, alpha, run));
    }
    return ok_status();
}

Status UPDEStepper::run_omega_schedule(std::span<double> phases, std::span<const double> omega_schedule,
                                       std::span<double> knm, double zeta, double psi, std::span<const double> alpha,
                                       std::uint64_t n_steps) {
    const std::size_t n = n_;
    std::size_t total = 0;
    if (!schedule_length(n_steps, n, total)) return QorError::invalid_dimension("omega schedule is too large");
    if (omega_schedule.size() != total)
        return QorError::invalid_dimension("expected omega_schedule length " + std::to_string(total) + ", got " +
                                           std::to_string(omega_schedule.size()));
    Run run = begin_run();
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        // Row t of the schedule starts at t*n; for example, n = 4 and n_steps = 3 need 12 values,
        // with step 2 reading values 8 to 11.
        QOR_TRY(step_in_run(phases, omega_schedule.subspan(t * n, n), knm, zeta, psi, alpha, run));
    }
    return ok_status();
}

}  // namespace qor
