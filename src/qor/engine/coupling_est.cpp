#include "qor/engine/coupling_est.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/linsolve.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

constexpr double kPi = 3.141592653589793;

// A phase step reduced into [-pi, pi] by whole turns. Steps within a few turns
// take the repeated subtraction of the definition; a larger one is first
// reduced by the exact remainder, since subtracting 2pi from a huge finite
// step changes nothing and would never end.
double wrap_step(double delta) {
    if (std::fabs(delta) > 64.0 * kPi) delta = std::remainder(delta, TWO_PI);
    while (delta > kPi) delta -= TWO_PI;
    while (delta < -kPi) delta += TWO_PI;
    return delta;
}

}  // namespace

std::vector<double> solve_node(std::span<const double> phases, std::size_t n, std::size_t t, std::size_t i,
                               std::span<const double> deriv, double omega) {
    const std::size_t rows = t - 1;
    // The targets ride along as column n of the cross products, so that
    // b = Phi^T y is row n of the same sums.
    linsolve::CrossProducts cp(n + 1, n + 1);
    const std::size_t stride = cp.stride();
    const std::size_t batch = 512;
    std::vector<double> buf(std::min(rows, batch) * stride, 0.0);
    std::vector<double> diff(std::min(rows, batch)), sines(std::min(rows, batch));
    const double* thi = phases.data() + i * t;
    interrupt::Poll poll;
    for (std::size_t s0 = 0; s0 < rows; s0 += batch) {
        if (poll.stop()) return std::vector<double>(n, 0.0);
        const std::size_t m = std::min(batch, rows - s0);
        // Column j of the batch: sin(theta_j(s) - theta_i(s)), computed
        // oscillator by oscillator over contiguous samples.
        for (std::size_t j = 0; j < n; ++j) {
            const double* thj = phases.data() + j * t + s0;
            double* dp = diff.data();
#pragma omp simd
            for (std::size_t s = 0; s < m; ++s) dp[s] = thj[s] - thi[s0 + s];
            vmath::sin_n(dp, sines.data(), m);
            for (std::size_t s = 0; s < m; ++s) buf[s * stride + j] = sines[s];
        }
        for (std::size_t s = 0; s < m; ++s) buf[s * stride + n] = deriv[s0 + s] - omega;
        cp.add(buf.data(), m, false);
    }
    std::vector<double> a(n * n), b(n), x(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < n; ++k) a[j * n + k] = cp(j, k);
        b[j] = cp(j, n);
    }
    linsolve::solve_pivoted(a, b, n, x);
    return x;
}

std::vector<double> estimate_coupling(std::span<const double> phases, std::span<const double> omegas, std::size_t n,
                                      std::size_t t, double dt) {
    check_allocation<double>({n, n});
    std::vector<double> out(n * n, 0.0);
    std::size_t nt = 0;
    if (t <= 2 || n == 0 || __builtin_mul_overflow(n, t, &nt) || phases.size() != nt || !(std::isfinite(dt) && dt > 0.0) || omegas.size() != n)
        return out;
    for (double p : phases)
        if (!std::isfinite(p)) return out;
    for (double w : omegas)
        if (!std::isfinite(w)) return out;
    const std::size_t rows = t - 1;
    // Per oscillator in flight an (n+1)^2 table of cross products and an n*n
    // system: n^2 from a history of 3*n phases.
    check_allocation<double>({n + 1, n + 1, 2 * static_cast<std::size_t>(parallel::max_threads())});
    std::vector<double> deriv(n * rows);
    for (std::size_t i = 0; i < n; ++i) {
        const double* th = phases.data() + i * t;
        for (std::size_t s = 0; s < rows; ++s) deriv[i * rows + s] = wrap_step(th[s + 1] - th[s]) / dt;
    }
    // One task per oscillator, each writing only its own row; every entry of
    // the normal equations is one sum over the samples in order, whichever
    // thread computes it.
    const bool completed = parallel::for_chunks_polled(n, 1, 2, [&](std::size_t i, std::size_t) {
        std::vector<double> row =
            solve_node(phases, n, t, i, std::span<const double>(deriv.data() + i * rows, rows), omegas[i]);
        std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(i * n));
    });
    if (!completed) throw interrupt::Interrupted{};
    return out;
}

}  // namespace qor
