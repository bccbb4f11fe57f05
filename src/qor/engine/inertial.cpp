/*
 * Advances the inertial swing-equation state by classical RK4 steps. run() checks the lengths
 * before each step and the finiteness of the state before each step, but scans the forces only
 * once. It prepares the coupling plan on the first step, packs theta and omega into one 2n state,
 * integrates it, wraps the phases and copies both halves back. It can also record each step's
 * result as a trajectory row. step() is run() with one step and no trajectory.
 */
#include "qor/engine/inertial.hpp"

#include <algorithm>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"

namespace qor {

Result<InertialStepper> InertialStepper::create(std::size_t n, const IntegrationConfig& config) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    check_allocation<double>({n, 16});  // the state, four stages, the stage input and the tables
    return InertialStepper(n, config);
}

// state_ and the RK4 buffers hold 2n values, theta in the first half and omega in the second. sin_
// and cos_ hold n values each.
InertialStepper::InertialStepper(std::size_t n, const IntegrationConfig& config)
    : n_(n),
      config_(config),
      state_(2 * n),
      k1_(2 * n),
      k2_(2 * n),
      k3_(2 * n),
      k4_(2 * n),
      stage_(2 * n),
      sin_(n),
      cos_(n) {}

Status InertialStepper::check(std::span<const double> theta, std::span<const double> omega_dot,
                              std::span<const double> power, std::span<const double> knm,
                              std::span<const double> inertia, std::span<const double> damping) const {
    const std::size_t n = n_;
    if (theta.size() != n || omega_dot.size() != n || power.size() != n || inertia.size() != n ||
        damping.size() != n)
        return QorError::invalid_dimension("expected theta/omega_dot/power/inertia/damping length " +
                                           std::to_string(n) + ", got " + std::to_string(theta.size()) + "/" +
                                           std::to_string(omega_dot.size()) + "/" + std::to_string(power.size()) +
                                           "/" + std::to_string(inertia.size()) + "/" +
                                           std::to_string(damping.size()));
    // knm must have n*n entries, as the message states.
    if (!is_square_of(knm.size(), n))
        return QorError::invalid_dimension("expected knm length " + std::to_string(n * n) + " got " +
                                           std::to_string(knm.size()));
    return ok_status();
}

void InertialStepper::integrate(std::span<const double> power, std::span<const double> knm,
                                std::span<const double> inertia, std::span<const double> damping) {
    const std::size_t n = n_;
    const double* p = power.data();
    const double* k = knm.data();
    const double* m = inertia.data();
    const double* d = damping.data();
    double* s = sin_.data();
    double* c = cos_.data();
    // in and out hold (theta, omega); the coupling rows run on the pool from
    // the shared coupling kernel, which adds P_i to each row's sum.
    auto f = [&](const double* in, double* out) {
        // The kernel reads the phases in the first half of `in`. It writes each row's coupling sum
        // plus P_i into the omega half of `out`, which the loop below turns into the acceleration
        // in place.
        coupling_.evaluate(in, p, 0.0, 0.0, k, s, c, out + n);
        const double* w = in + n;
        double* dw = out + n;
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = w[i];
            // dw[i] holds the coupling and power sum here and is overwritten with the
            // acceleration. out[i] = w[i] is the dtheta/dt = omega half.
            dw[i] = (dw[i] - d[i] * w[i]) / m[i];
        }
    };
    schemes::rk4(state_, schemes::Rk4Buffers{k1_.data(), k2_.data(), k3_.data(), k4_.data(), stage_.data()},
                 config_.dt, 1, f);
}

Status InertialStepper::step(std::span<double> theta, std::span<double> omega_dot, std::span<const double> power,
                             std::span<const double> knm, std::span<const double> inertia,
                             std::span<const double> damping) {
    return run(theta, omega_dot, power, knm, inertia, damping, 1, {}, {});
}

Status InertialStepper::run(std::span<double> theta, std::span<double> omega_dot, std::span<const double> power,
                            std::span<const double> knm, std::span<const double> inertia,
                            std::span<const double> damping, std::uint64_t n_steps, std::span<double> theta_traj,
                            std::span<double> omega_traj) {
    const std::size_t n = n_;
    // This flag both limits the forces scan to the first step and makes the coupling plan get
    // prepared once per run.
    bool forces_checked = false;
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // The poll and checks come before any write, so a stop or failure leaves theta and omega
        // as after the last completed step.
        if (poll.stop()) return QorError::interrupted();
        QOR_TRY(check(theta, omega_dot, power, knm, inertia, damping));
        // The forces do not change within a run: scanned once. The state is
        // scanned before every step, since a step can make it non-finite.
        bool finite = simd::all_finite(theta) && simd::all_finite(omega_dot);
        if (finite && !forces_checked)
            finite = simd::all_finite(power) && parallel::scan_finite_zero(knm, false).finite &&
                     simd::all_finite(inertia) && simd::all_finite(damping);
        if (!finite) return QorError::integration_diverged("inertial inputs contain NaN/Inf");
        if (!forces_checked) {
            // The plan is laid out only after knm has passed the finiteness scan. stage_ lends its
            // two halves as scratch here, before RK4 first uses it.
            coupling_.prepare(n, knm, {}, CouplingPlan::Form::ZeroLag, stage_.data(), stage_.data() + n);
            forces_checked = true;
        }
        // The state is packed as theta in [0, n) and omega in [n, 2n), matching what f reads
        // through in and in + n.
        std::copy(theta.begin(), theta.end(), state_.begin());
        std::copy(omega_dot.begin(), omega_dot.end(), state_.begin() + static_cast<std::ptrdiff_t>(n));
        integrate(power, knm, inertia, damping);
        // Only the phases are wrapped. omega_dot takes the second half of the state unchanged.
        for (std::size_t i = 0; i < n; ++i) theta[i] = wrap_phase(state_[i]);
        std::copy(state_.begin() + static_cast<std::ptrdiff_t>(n), state_.end(), omega_dot.begin());
        if (!theta_traj.empty()) {
            // Step t fills entries t*n to t*n + n - 1. For example, n = 4 and t = 2 write entries
            // 8 to 11.
            const std::size_t row = static_cast<std::size_t>(t) * n;
            std::copy(theta.begin(), theta.end(), theta_traj.begin() + static_cast<std::ptrdiff_t>(row));
            std::copy(omega_dot.begin(), omega_dot.end(), omega_traj.begin() + static_cast<std::ptrdiff_t>(row));
        }
    }
    return ok_status();
}

}  // namespace qor
