#include "qor/engine/delay.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"
#include "qor/types/config.hpp"
#include "qor/types/format.hpp"

namespace qor {
namespace {

Status check_lengths(std::size_t n, std::size_t phases, std::size_t omegas, std::size_t knm, std::size_t alpha) {
    if (phases != n || omegas != n)
        return QorError::invalid_dimension("expected phases and omegas length " + std::to_string(n) + ", got " +
                                           std::to_string(phases) + "/" + std::to_string(omegas));
    if (!is_square_of(knm, n) || !is_square_of(alpha, n))
        return QorError::invalid_dimension("expected knm/alpha length " +
                                           fmt_u128(static_cast<unsigned __int128>(n) * n) + " got " +
                                           std::to_string(knm) + "/" + std::to_string(alpha));
    return ok_status();
}

Status check_construction(std::size_t n, double dt) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    IntegrationConfig config;
    config.dt = dt;
    return config.validate();
}

}  // namespace

Result<DelayedStepper> DelayedStepper::create(std::size_t n, double dt, std::size_t delay_steps) {
    QOR_TRY(check_construction(n, dt));
    std::size_t slots = 0, ring = 0;
    if (__builtin_add_overflow(delay_steps, std::size_t{1}, &slots) ||
        __builtin_mul_overflow(slots, 2 * n, &ring) || n > SIZE_MAX / 2)
        throw OutOfMemory(0, true);
    check_allocation<double>({ring});  // the history: delay_steps + 1 slots of 2*n
    DelayedStepper s;
    s.n_ = n;
    s.dt_ = dt;
    s.delay_ = delay_steps;
    s.ring_.assign(ring, 0.0);
    s.deriv_.assign(n, 0.0);
    s.scratch_.assign(2 * n, 0.0);
    return s;
}

Status DelayedStepper::run(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                           std::span<const double> alpha, double zeta, double psi, std::uint64_t n_steps) {
    const std::size_t n = n_;
    bool inputs_checked = false;
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        QOR_TRY(check_lengths(n, phases.size(), omegas.size(), knm.size(), alpha.size()));
        bool finite = simd::all_finite(phases);
        if (finite && !inputs_checked) {
            const parallel::ArrayScan a = parallel::scan_finite_zero(alpha, true);
            finite = simd::all_finite(omegas) && parallel::scan_finite_zero(knm, false).finite && a.finite &&
                     std::isfinite(zeta) && std::isfinite(psi);
            if (finite) {
                // The lags are fixed for the run: their tables are laid out once.
                plan_.prepare(n, knm, alpha,
                              a.zero ? CouplingPlan::Form::ZeroLag : CouplingPlan::Form::LaggedFixed,
                              scratch_.data(), scratch_.data() + n);
                inputs_checked = true;
            }
        }
        if (!finite) return QorError::integration_diverged("delay step inputs contain NaN/Inf");

        const std::size_t slots = delay_ + 1;
        double* now = ring_.data() + write_ * 2 * n;
        // Separate loops: one loop with both would become scalar sincos calls.
        vmath::sin_n(phases.data(), now, n);
        vmath::cos_n(phases.data(), now + n, n);
        // The slot written d steps ago is the one after the current slot;
        // before d steps have been taken it holds nothing yet.
        const double* past = taken_ >= delay_ ? ring_.data() + ((write_ + 1) % slots) * 2 * n : now;
        double* d = deriv_.data();
        plan_.evaluate_from(past, past + n, now, now + n, omegas.data(), zeta, psi, knm.data(), d);
        const double dt = dt_;
        for (std::size_t i = 0; i < n; ++i) phases[i] = wrap_phase(phases[i] + d[i] * dt);
        write_ = (write_ + 1) % slots;
        ++taken_;
    }
    return ok_status();
}

Result<std::vector<double>> delayed_kuramoto_run(std::span<const double> phases_init, std::span<const double> omegas,
                                                 std::span<const double> knm, std::span<const double> alpha,
                                                 std::size_t n, double zeta, double psi, double dt,
                                                 std::uint64_t delay_steps, std::uint64_t n_steps) {
    // A delay of n_steps or more never takes effect: such a run is the run
    // without delay, and needs no history beyond the current slot.
    const std::uint64_t ring_delay = delay_steps >= n_steps ? 0 : delay_steps;
    if (ring_delay > SIZE_MAX) throw std::bad_alloc();
    // The first step's length checks come before the allocations sized by n,
    // so that a wrong n is reported as such and not as a failed allocation.
    QOR_TRY(check_construction(n, dt));
    std::vector<double> phases(phases_init.begin(), phases_init.end());
    if (n_steps == 0) return phases;
    QOR_TRY(check_lengths(n, phases_init.size(), omegas.size(), knm.size(), alpha.size()));
    Result<DelayedStepper> stepper = DelayedStepper::create(n, dt, static_cast<std::size_t>(ring_delay));
    if (!stepper) return std::move(stepper).error();
    QOR_TRY(stepper->run(phases, omegas, knm, alpha, zeta, psi, n_steps));
    return phases;
}

}  // namespace qor
