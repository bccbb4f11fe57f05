#include "qor/engine/bifurcation.hpp"

#include <cmath>
#include <limits>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/upde.hpp"

// The step is the UPDE right-hand side without drive, evaluated on a
// coupling table prepared once per scale: c_ij = K knm_ij with the skipped
// terms set to zero, and their lags zeroed too, so a skipped entry's lag is
// never read even when it is NaN. When every kept lag is zero the right-hand
// side takes its lag-free form, which needs no sine per pair.

namespace qor {
namespace {

constexpr double kSkip = 1e-30;

// Unclamped R of all entries: rounding may leave it a hair above 1, and the
// phases are not wrapped.
double instantaneous_r(std::span<const double> phases) noexcept {
    if (phases.empty()) return 0.0;
    double sum_cos = 0.0;
    double sum_sin = 0.0;
    accumulate_cos_sin(phases, sum_cos, sum_sin);
    const double m = static_cast<double>(phases.size());
    const double s = sum_sin / m;
    const double c = sum_cos / m;
    return std::sqrt(s * s + c * c);
}

}  // namespace

KuramotoCoupling::KuramotoCoupling(std::span<const double> knm, std::span<const double> alpha, std::size_t n,
                                   double k_scale)
    : n_(n), k_(n * n) {
    const std::size_t nn = n * n;
    bool zero_lag = true;
    for (std::size_t e = 0; e < nn; ++e) {
        const double c = k_scale * knm[e];
        if (std::fabs(c) < kSkip) continue;  // k_[e] stays 0; NaN is kept
        k_[e] = c;
        if (alpha[e] != 0.0) zero_lag = false;
    }
    if (zero_lag) return;
    alpha_.assign(nn, 0.0);
    for (std::size_t e = 0; e < nn; ++e)
        if (k_[e] != 0.0) alpha_[e] = alpha[e];  // kept terms (NaN included)
}

void KuramotoCoupling::step(std::span<double> phases, std::span<const double> omegas, double dt,
                            std::span<double> scratch) const {
    const std::size_t n = n_;
    if (n == 0) return;
    double* sin_buffer = scratch.data();
    double* cos_buffer = sin_buffer + n;
    double* deriv = cos_buffer + n;
    compute_derivative(phases.first(n), omegas.first(n), k_, 0.0, 0.0, alpha_, alpha_.empty(), {sin_buffer, n},
                       {cos_buffer, n}, {deriv, n});
    for (std::size_t i = 0; i < n; ++i) phases[i] = deriv[i] * dt + phases[i];
}

double KuramotoCoupling::steady_state_r(std::span<const double> phases_init, std::span<const double> omegas,
                                        double dt, std::uint64_t n_transient, std::uint64_t n_measure) const {
    std::vector<double> theta(phases_init.begin(), phases_init.end());
    std::vector<double> scratch(scratch_size());
    // A stopped measurement is NaN; the caller's loop stops on its own poll
    // and the call ends with the pending exception.
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_transient; ++t) {
        if (poll.stop()) return std::numeric_limits<double>::quiet_NaN();
        step(theta, omegas, dt, scratch);
    }
    double total = 0.0;
    for (std::uint64_t t = 0; t < n_measure; ++t) {
        if (poll.stop()) return std::numeric_limits<double>::quiet_NaN();
        step(theta, omegas, dt, scratch);
        total += instantaneous_r(theta);
    }
    return total / static_cast<double>(n_measure);
}

void kuramoto_step(std::span<double> phases, std::span<const double> omegas, std::span<const double> knm,
                   double k_scale, double dt, std::span<const double> alpha, std::size_t n) {
    const KuramotoCoupling coupling(knm, alpha, n, k_scale);
    std::vector<double> scratch(coupling.scratch_size());
    coupling.step(phases, omegas, dt, scratch);
}

double steady_state_r(std::span<const double> phases_init, std::span<const double> omegas,
                      std::span<const double> knm, std::span<const double> alpha, std::size_t n, double k_scale,
                      double dt, std::uint64_t n_transient, std::uint64_t n_measure) {
    return KuramotoCoupling(knm, alpha, n, k_scale).steady_state_r(phases_init, omegas, dt, n_transient, n_measure);
}

SyncTransition trace_sync_transition(std::span<const double> omegas, std::span<const double> knm,
                                     std::span<const double> alpha, std::size_t n,
                                     std::span<const double> phases_init, double k_min, double k_max,
                                     std::uint64_t n_points, double dt, std::uint64_t n_transient,
                                     std::uint64_t n_measure) {
    const std::size_t points = static_cast<std::size_t>(n_points);
    check_allocation<double>({points, 2});
    SyncTransition out{std::vector<double>(points), std::vector<double>(points),
                       std::numeric_limits<double>::quiet_NaN()};
    std::vector<double>& k = out.k_values;
    std::vector<double>& r = out.r_values;
    if (points == 1) k[0] = k_min;
    for (std::size_t j = 0; j < points && points > 1; ++j)
        k[j] = static_cast<double>(j) * (k_max - k_min) / static_cast<double>(points - 1) + k_min;

    // Every point is an independent measurement from phases_init, whichever
    // thread runs it; points are handed out one at a time, so a worker that
    // loses its core to another process does not hold up the others.
    const bool completed = parallel::for_chunks_polled(points, 1, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j)
            r[j] = steady_state_r(phases_init, omegas, knm, alpha, n, k[j], dt, n_transient, n_measure);
    });
    if (!completed) throw interrupt::Interrupted{};

    for (std::size_t i = 0; i + 1 < points; ++i) {
        if (r[i] < kSyncThreshold && r[i + 1] >= kSyncThreshold) {
            out.k_critical = r[i + 1] > r[i]
                                 ? k[i] + (k[i + 1] - k[i]) * ((kSyncThreshold - r[i]) / (r[i + 1] - r[i]))
                                 : k[i + 1];
            break;
        }
    }
    return out;
}

double find_critical_coupling_bif(std::span<const double> omegas, std::span<const double> knm,
                                  std::span<const double> alpha, std::size_t n,
                                  std::span<const double> phases_init, double dt, std::uint64_t n_transient,
                                  std::uint64_t n_measure, double tol) {
    constexpr double k_top = 20.0;
    constexpr int max_halvings = 30;
    auto measure = [&](double k_scale) {
        return steady_state_r(phases_init, omegas, knm, alpha, n, k_scale, dt, n_transient, n_measure);
    };
    if (measure(k_top) < kSyncThreshold) return std::numeric_limits<double>::quiet_NaN();
    double lo = 0.0;
    double hi = k_top;
    interrupt::Poll poll;
    for (int it = 0; it < max_halvings; ++it) {
        if (poll.stop()) throw interrupt::Interrupted{};
        const double mid = (hi + lo) * 0.5;
        if (measure(mid) < kSyncThreshold)
            lo = mid;
        else
            hi = mid;  // also for a NaN R
        if (tol > hi - lo) break;
    }
    return (lo + hi) * 0.5;
}

}  // namespace qor
