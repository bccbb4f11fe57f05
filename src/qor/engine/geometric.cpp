#include "qor/engine/geometric.hpp"

#include <cmath>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/upde_coupling.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {

bool torus_lags_zero(std::span<const double> alpha) noexcept { return parallel::scan_finite_zero(alpha, true).zero; }

std::vector<double> torus_run(std::span<const double> phases, std::span<const double> omegas,
                              std::span<const double> knm, std::span<const double> alpha, double zeta, double psi,
                              double dt, std::uint64_t n_steps) {
    const std::size_t n = phases.size();
    std::vector<double> out(n);
    if (n == 0) return out;

    // re and im of each point, then the rates, angles and their sines and
    // cosines: one allocation for the whole run.
    std::vector<double> work(6 * n);
    double* re = work.data();
    double* im = re + n;
    double* rate = im + n;
    double* angle = rate + n;
    double* rot_s = angle + n;
    double* rot_c = rot_s + n;
    vmath::cos_n(phases.data(), re, n);
    vmath::sin_n(phases.data(), im, n);

    // The pair term im_j re_i - re_j im_i is sin(theta_j - theta_i) for unit
    // vectors: the UPDE coupling sums with (im, re) as sines and cosines,
    // lags included through the prepared cos(alpha) and sin(alpha) tables.
    CouplingPlan plan;
    plan.prepare(n, knm, alpha, torus_lags_zero(alpha) ? CouplingPlan::Form::ZeroLag : CouplingPlan::Form::LaggedFixed,
                 rot_s, rot_c);
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) throw interrupt::Interrupted{};
        // Every rate is computed from the points at the start of the step
        // (rows on the pool for large n) before any point moves.
        plan.evaluate_from(im, re, im, re, omegas.data(), zeta, psi, knm.data(), rate);
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) angle[i] = rate[i] * dt;
        // Separate loops: one loop with both would become scalar sincos calls.
        vmath::sin_n(angle, rot_s, n);
        vmath::cos_n(angle, rot_c, n);
#pragma omp simd
        for (std::size_t i = 0; i < n; ++i) {
            const double x = re[i] * rot_c[i] - im[i] * rot_s[i];
            const double y = im[i] * rot_c[i] + re[i] * rot_s[i];
            // Re-normalising keeps rounding from drifting the points off the
            // circle over long runs.
            const double norm = std::sqrt(x * x + y * y);
            re[i] = x / norm;
            im[i] = y / norm;
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = wrap_phase(std::atan2(im[i], re[i]));
    return out;
}

}  // namespace qor
