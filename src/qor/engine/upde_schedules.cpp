/*
 * Drives a UPDEStepper along schedules of natural frequencies and velocities. A Doppler term
 * computed from each step's velocities and the coupling is added to that step's frequencies. In
 * the moving-frame run, the coupling is also rescaled by a weight that falls with the distance
 * between oscillator positions. Both runs check their controls and schedule sizes before the first
 * step. Each step then polls for interruption, builds the effective frequencies and calls
 * step_in_run with one Run object shared by all steps. The moving frame rebuilds its coupling from
 * the positions before each step and advances the positions after it.
 */
#include "qor/engine/upde_schedules.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

using simd::all_finite;

// K_eff = w(|x_i - x_j|) K for i != j, 0 on the diagonal; `d` is scratch of n.
void build_moving_frame_coupling(std::span<const double> x, std::span<const double> knm,
                                 const MovingFrameControls& m, double* __restrict d, double* __restrict k_eff) {
    const std::size_t n = x.size();
    const double kb = m.spatial_k_base;
    const double len = m.spatial_decay_length_scale;
    const double p = m.spatial_decay_exponent;
    const double eps = m.spatial_epsilon;
    const double* __restrict xp = x.data();
    for (std::size_t i = 0; i < n; ++i) {
        const double xi = xp[i];
        // d first holds the distances |x_i - x_j| and is then overwritten in place with the
        // distance weight.
        for (std::size_t j = 0; j < n; ++j) d[j] = std::fabs(xi - xp[j]);
        switch (m.spatial_decay) {
            case DistanceDecay::Exponential:
#pragma omp simd
                // Example: at d = len the weight is kb / e; at d = 0 it is kb.
                for (std::size_t j = 0; j < n; ++j) d[j] = kb * std::exp(-(d[j] / len));
                break;
            case DistanceDecay::PowerLaw:
#pragma omp simd
                // At d = 0 the weight is kb; at d = len it is kb / 2^p.
                for (std::size_t j = 0; j < n; ++j) d[j] = kb / std::pow(d[j] / len + 1.0, p);
                break;
            case DistanceDecay::SoftenedInverse:
#pragma omp simd
                // eps keeps the weight finite at d = 0, where it is kb / sqrt(eps).
                for (std::size_t j = 0; j < n; ++j) d[j] = kb / std::sqrt(d[j] * d[j] + eps);
                break;
            case DistanceDecay::Inverse:
                // This form ignores the length scale: the weight is kb at d = 0 and kb / 2 at d =
                // 1.
                for (std::size_t j = 0; j < n; ++j) d[j] = kb / (d[j] + 1.0);
                break;
        }
        const double* __restrict krow = knm.data() + i * n;
        double* __restrict erow = k_eff + i * n;
        for (std::size_t j = 0; j < n; ++j) erow[j] = d[j] * krow[j];
        // The diagonal is always 0, whatever knm holds there.
        erow[i] = 0.0;
    }
}

}  // namespace

Status compute_doppler_term(std::span<const double> velocities, std::span<const double> knm, double strength,
                            double epsilon, std::span<double> out) {
    const std::size_t n = velocities.size();
    // n = 0 is accepted only with an empty knm; otherwise knm must be exactly n*n.
    if (out.size() != n || (n == 0 ? !knm.empty() : !is_square_of(knm.size(), n)))
        return QorError::invalid_dimension("malformed Doppler inputs");
    if (!all_finite(velocities) || !all_finite(knm))
        return QorError::integration_diverged("Doppler velocities/knm contain NaN/Inf");
    const double* v = velocities.data();
    for (std::size_t k = 0; k < n; ++k) {
        const double* row = knm.data() + k * n;
        const double vk = v[k];
        // soft >= epsilon, so the division is finite for the positive epsilon the schedule runs
        // require.
        const double soft = std::fabs(vk) + epsilon;
        double num = 0.0;
        double den = 0.0;
        for (std::size_t l = 0; l < n; ++l) {
            // The diagonal and zero entries are skipped, so they add nothing to the weight total
            // den.
            if (l == k || row[l] == 0.0) continue;
            const double w = std::fabs(row[l]);
            num += ((vk - v[l]) * w) / soft;
            den += w;
        }
        // This gives a weighted mean of (v_k - v_l) / (|v_k| + eps), scaled by strength. Example:
        // v = (1, 0), K_01 = 2, eps = 1, strength 1 gives soft = 2, num = 1, den = 2, out_0 = 0.5.
        // A row with no nonzero off-diagonal entries gets 0.
        out[k] = den > 0.0 ? (num * strength) / den : 0.0;
    }
    return ok_status();
}

Status run_doppler_schedule(UPDEStepper& stepper, std::span<double> phases, std::span<const double> omega_schedule,
                            std::span<double> knm, double zeta, double psi, std::span<const double> alpha,
                            std::span<const double> velocity_schedule, double doppler_strength, double doppler_epsilon,
                            std::uint64_t n_steps) {
    const std::size_t n = stepper.n();
    if (!std::isfinite(doppler_strength) || !std::isfinite(doppler_epsilon) || !(doppler_epsilon > 0.0))
        return QorError::integration_diverged("invalid Doppler strength or epsilon");
    std::size_t total = 0;
    // total = n_steps * n must fit in a size_t; since it does, every offset t * n below fits too.
    if (!schedule_length(n_steps, n, total)) return QorError::invalid_dimension("Doppler schedule is too large");
    if (omega_schedule.size() != total || velocity_schedule.size() != total)
        return QorError::invalid_dimension("expected Doppler schedule length " + std::to_string(total) +
                                           ", got omega=" + std::to_string(omega_schedule.size()) +
                                           " velocity=" + std::to_string(velocity_schedule.size()));
    // Allocated once for the whole run, so the steps reuse these buffers.
    std::vector<double> doppler(n, 0.0);
    std::vector<double> omega_eff(n, 0.0);
    // The Run is shared by all steps, so the checks and table layout are done once. It marks the
    // coupling as changing when plasticity is enabled.
    UPDEStepper::Run run = stepper.begin_run();
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        // Computed from the current knm, which plasticity may have changed during the previous
        // step.
        QOR_TRY(compute_doppler_term(velocity_schedule.subspan(t * n, n), knm, doppler_strength, doppler_epsilon,
                                     doppler));
        // The Doppler term has just checked every coupling entry.
        run.knm_checked_finite = true;
        const double* w = omega_schedule.data() + t * n;
        for (std::size_t k = 0; k < n; ++k) omega_eff[k] = w[k] + doppler[k];
        QOR_TRY(stepper.step_in_run(phases, omega_eff, knm, zeta, psi, alpha, run));
    }
    return ok_status();
}

Status run_moving_frame_schedule(UPDEStepper& stepper, std::span<double> phases, std::span<double> positions,
                                 std::span<const double> omega_schedule, std::span<const double> knm, double zeta,
                                 double psi, std::span<const double> alpha, std::span<const double> velocity_schedule,
                                 const MovingFrameControls& m, std::uint64_t n_steps) {
    const std::size_t n = stepper.n();
    if (phases.size() != n || positions.size() != n)
        return QorError::invalid_dimension("moving-frame phases/positions shape mismatch");
    if (!is_square_of(knm.size(), n) || !is_square_of(alpha.size(), n))
        return QorError::invalid_dimension("moving-frame knm/alpha shape mismatch");
    auto positive_finite = [](double x) { return std::isfinite(x) && x > 0.0; };
    // spatial_k_base may be 0, which switches all coupling off; the other scales must be positive
    // and finite.
    if (!(std::isfinite(m.spatial_k_base) && m.spatial_k_base >= 0.0) || !positive_finite(m.spatial_decay_exponent) ||
        !positive_finite(m.spatial_decay_length_scale) || !positive_finite(m.spatial_epsilon) ||
        !std::isfinite(m.doppler_strength) || !positive_finite(m.doppler_epsilon))
        return QorError::integration_diverged("invalid moving-frame controls");
    std::size_t total = 0;
    if (!schedule_length(n_steps, n, total)) return QorError::invalid_dimension("moving-frame schedule is too large");
    if (omega_schedule.size() != total || velocity_schedule.size() != total)
        return QorError::invalid_dimension("expected moving-frame schedule length " + std::to_string(total) +
                                           ", got omega=" + std::to_string(omega_schedule.size()) +
                                           " velocity=" + std::to_string(velocity_schedule.size()));
    // knm is checked once here because it is only read, never written, during the run.
    if (!all_finite(positions) || !parallel::scan_finite_zero(knm, false).finite)
        return QorError::integration_diverged("moving-frame positions/knm contain NaN/Inf");
    std::vector<double> k_eff(knm.size(), 0.0);
    std::vector<double> doppler(n, 0.0);
    std::vector<double> omega_eff(n, 0.0);
    std::vector<double> row(n, 0.0);
    UPDEStepper::Run run = stepper.begin_run();
    // The effective coupling is rebuilt every step, even when plasticity is off.
    run.coupling_changes = true;
    // Plasticity would act on the effective coupling, which is rebuilt from
    // the unchanged knm before the next step: it has no effect here.
    run.apply_plasticity = false;
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        // knm was checked above and is never written; only positions can turn
        // non-finite, through overflow of their update.
        if (!all_finite(positions))
            return QorError::integration_diverged("spatial modulation inputs contain NaN/Inf");
        // Here row is only scratch for the distances and weights of one row at a time.
        build_moving_frame_coupling(positions, knm, m, row.data(), k_eff.data());
        const std::span<const double> velocities = velocity_schedule.subspan(t * n, n);
        QOR_TRY(compute_doppler_term(velocities, k_eff, m.doppler_strength, m.doppler_epsilon, doppler));
        run.knm_checked_finite = true;  // checked by the Doppler term
        // Makes the stepper refresh any tables built from the coupling before this step.
        run.knm_changed = true;
        const double* w = omega_schedule.data() + t * n;
        for (std::size_t k = 0; k < n; ++k) omega_eff[k] = w[k] + doppler[k];
        QOR_TRY(stepper.step_in_run(phases, omega_eff, k_eff, zeta, psi, alpha, run));
        // Positions advance by the configured dt after the step, so step t uses positions at t *
        // dt. Velocities come from the same row of the schedule as the Doppler term.
        const double dt = stepper.config().dt;
        for (std::size_t k = 0; k < n; ++k) positions[k] += dt * velocities[k];
    }
    return ok_status();
}

}  // namespace qor
