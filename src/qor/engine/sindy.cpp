#include "qor/engine/sindy.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/linsolve.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

QorError sindy_error(std::string message) { return QorError::invalid_config(std::move(message)); }

// Library rows built and accumulated per batch: about 32 KiB of rows, so that
// the sines, the rows and the cross-product tiles stay in L1.
constexpr std::size_t kBatchBytes = 32 * 1024;
// Below this many multiply-adds (samples * columns^2) the fits run on the
// calling thread: starting the pool would cost more than it saves.
constexpr std::size_t kParallelWork = std::size_t{1} << 16;

// Solves the normal equations restricted to the columns in `cols` (A and b
// are sub-blocks of the full cross products, exactly what a fit on those
// columns alone would sum) and writes the coefficients into xi, zero
// elsewhere.
void solve_columns(const linsolve::CrossProducts& cp, std::size_t target, const std::vector<std::size_t>& cols,
                   std::vector<double>& a, std::vector<double>& b, std::vector<double>& x, std::vector<double>& xi) {
    const std::size_t na = cols.size();
    a.resize(na * na);
    b.resize(na);
    x.resize(na);
    for (std::size_t p = 0; p < na; ++p) {
        for (std::size_t q = 0; q < na; ++q) a[p * na + q] = cp(cols[p], cols[q]);
        b[p] = cp(cols[p], target);
    }
    linsolve::solve_pivoted(a, b, na, x);
    std::fill(xi.begin(), xi.end(), 0.0);
    for (std::size_t p = 0; p < na; ++p) xi[cols[p]] = x[p];
}

// Sequentially thresholded least squares for oscillator i; writes row i.
// Returns early, leaving the row unfinished, when the call is interrupted
// (its Poll then tells the enclosing loop).
void fit_oscillator(std::size_t i, const double* phases, const double* dtheta, std::size_t n, std::size_t m_samples,
                    double threshold, std::size_t max_iter, double* out) {
    interrupt::Poll poll;
    // Column n carries the derivative of oscillator i, so that row n of the
    // cross products is b = library^T y.
    linsolve::CrossProducts cp(n + 1, n + 1);
    const std::size_t stride = cp.stride();
    const std::size_t batch = std::max<std::size_t>(8, kBatchBytes / (stride * sizeof(double)));
    std::vector<double> diff(batch * n), sines(batch * n), rows(batch * stride, 0.0);
    for (std::size_t s0 = 0; s0 < m_samples; s0 += batch) {
        if (poll.stop()) return;
        const std::size_t m = std::min(batch, m_samples - s0);
        for (std::size_t s = 0; s < m; ++s) {
            const double* __restrict th = phases + (s0 + s) * n;
            double* __restrict d = diff.data() + s * n;
            const double ti = th[i];
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) d[j] = th[j] - ti;
        }
        vmath::sin_n(diff.data(), sines.data(), m * n);
        for (std::size_t s = 0; s < m; ++s) {
            double* row = rows.data() + s * stride;
            std::copy_n(sines.data() + s * n, n, row);
            row[i] = 1.0;
            row[n] = dtheta[(s0 + s) * n + i];
        }
        cp.add(rows.data(), m);
    }

    std::vector<double> xi(n, 0.0), a, b, x;
    std::vector<std::size_t> active(n), previous;
    for (std::size_t j = 0; j < n; ++j) active[j] = j;
    // A NaN coefficient is neither below nor at the threshold, so thresholding
    // would quietly drop it and could return zeros for a failed fit. Any
    // non-finite solve therefore marks the row, and the caller reports it.
    auto failed = [&] {
        if (std::all_of(xi.begin(), xi.end(), [](double v) { return std::isfinite(v); })) return false;
        std::fill(out, out + n, std::numeric_limits<double>::quiet_NaN());
        return true;
    };
    solve_columns(cp, n, active, a, b, x, xi);
    if (failed()) return;
    for (std::size_t it = 0; it < max_iter; ++it) {
        if (poll.stop()) return;
        previous.swap(active);
        active.clear();
        for (std::size_t j = 0; j < n; ++j) {
            if (std::fabs(xi[j]) < threshold) xi[j] = 0.0;
            if (std::fabs(xi[j]) >= threshold) active.push_back(j);
        }
        if (active.empty()) {
            std::fill(xi.begin(), xi.end(), 0.0);
            break;
        }
        // The same active set solves the same sub-system to the same
        // coefficients: every later iteration would repeat this one.
        if (active == previous) break;
        solve_columns(cp, n, active, a, b, x, xi);
        if (failed()) return;
    }
    std::copy(xi.begin(), xi.end(), out);
}

}  // namespace

Status validate_sindy_inputs(std::span<const double> phases, std::size_t n_osc, std::size_t n_time, double dt,
                             double threshold, std::size_t max_iter) {
    if (n_osc == 0) return sindy_error("Phase-SINDy requires at least one oscillator");
    if (n_time < 2) return sindy_error("Phase-SINDy requires at least two time samples");
    if (n_time - 1 < n_osc) return sindy_error("Phase-SINDy requires at least one derivative sample per feature");
    if (!std::isfinite(dt) || dt <= 0.0) return sindy_error("Phase-SINDy dt must be finite and positive");
    if (!std::isfinite(threshold) || threshold < 0.0)
        return sindy_error("Phase-SINDy threshold must be finite and non-negative");
    if (max_iter == 0) return sindy_error("Phase-SINDy max_iter must be at least one");
    std::size_t total = 0;
    if (__builtin_mul_overflow(n_osc, n_time, &total)) return sindy_error("Phase-SINDy input dimensions overflow");
    if (phases.size() != total)
        return sindy_error("Phase-SINDy phase buffer length mismatch: " + std::to_string(phases.size()) +
                           " != " + std::to_string(total));
    for (const double v : phases)
        if (!std::isfinite(v)) return sindy_error("Phase-SINDy phases must be finite");
    return ok_status();
}

Result<std::vector<double>> sindy_fit(std::span<const double> phases, std::size_t n_osc, std::size_t n_time,
                                      double dt, double threshold, std::size_t max_iter) {
    QOR_TRY(validate_sindy_inputs(phases, n_osc, n_time, dt, threshold, max_iter));
    const std::size_t n = n_osc;
    const std::size_t m_samples = n_time - 1;
    // n*n coefficients, and per oscillator in flight an (n+1)^2 table of
    // cross products and an n*n system: n^2 from a history of 2*n phases.
    check_allocation<double>({n + 1, n + 1, 2 * static_cast<std::size_t>(parallel::max_threads()) + 1});
    const double* th = phases.data();

    // Forward differences, brought back into [-pi, pi] by at most two
    // corrections each (enough for two phases that are both wrapped).
    std::vector<double> dtheta(m_samples * n);
    for (std::size_t t = 0; t < m_samples; ++t) {
        for (std::size_t i = 0; i < n; ++i) {
            double d = th[(t + 1) * n + i] - th[t * n + i];
            for (int pass = 0; pass < 2; ++pass) {
                if (d > PI)
                    d -= TWO_PI;
                else if (d < -PI)
                    d += TWO_PI;
            }
            dtheta[t * n + i] = d / dt;
        }
    }

    std::vector<double> result(n * n, 0.0);
    const double work = static_cast<double>(m_samples) * static_cast<double>(n) * static_cast<double>(n);
    const std::size_t min_parallel =
        work >= static_cast<double>(kParallelWork) ? 0 : std::numeric_limits<std::size_t>::max();
    // Workers must not throw; an allocation failure is carried out of the
    // loop and raised on the calling thread.
    std::atomic<bool> out_of_memory{false};
    const bool completed = parallel::for_chunks_polled(n, 1, min_parallel, [&](std::size_t i, std::size_t) {
        try {
            fit_oscillator(i, th, dtheta.data(), n, m_samples, threshold, max_iter, result.data() + i * n);
        } catch (...) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    if (!completed) return QorError::interrupted();
    for (const double v : result)
        if (!std::isfinite(v)) return sindy_error("Phase-SINDy produced non-finite coefficients");
    return result;
}

}  // namespace qor
