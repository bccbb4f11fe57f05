#include "qor/engine/koopman_edmd.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/linsolve.hpp"
#include "qor/engine/memory.hpp"

namespace qor {
namespace {

// Samples copied into one batch of cross-product rows: about 64 KiB, so the
// batch stays in L2 while every tile reads it.
constexpr std::size_t kBatchBytes = 64 * 1024;

bool length_is(std::span<const double> a, std::size_t rows, std::size_t cols) {
    std::size_t total = 0;
    return !__builtin_mul_overflow(rows, cols, &total) && a.size() == total;
}

QorError singular() { return QorError::singular_matrix("singular system in Koopman EDMD solve"); }

}  // namespace

Result<std::vector<double>> solve_multi(std::span<const double> m, std::span<const double> r, std::size_t p,
                                        std::size_t q) {
    auto w = linsolve::gauss_jordan(m, r, p, q);
    if (!w) return singular();
    return std::move(*w);
}

Result<EdmdOperators> koopman_edmd_solve(std::span<const double> x_lift, std::span<const double> inputs,
                                         std::span<const double> y_lift, std::span<const double> states,
                                         std::size_t k, std::size_t n_lift, std::size_t m, std::size_t n_state,
                                         double regularisation) {
    if (k == 0 || n_lift == 0 || n_state == 0)
        return QorError::invalid_config("k, n_lift and n_state must be positive");
    if (!length_is(x_lift, k, n_lift)) return QorError::invalid_config("x_lift has an inconsistent length");
    if (!length_is(y_lift, k, n_lift)) return QorError::invalid_config("y_lift has an inconsistent length");
    if (!length_is(inputs, k, m)) return QorError::invalid_config("inputs has an inconsistent length");
    if (!length_is(states, k, n_state)) return QorError::invalid_config("states has an inconsistent length");
    if (!std::isfinite(regularisation) || regularisation < 0.0)
        return QorError::invalid_config("regularisation must be finite and non-negative");

    // One stream of rows (x_t, u_t | y_t, s_t): the first p columns against all
    // of them give G = sum z z^T, R = sum z y^T and R2 = sum x s^T at once,
    // and G2 = sum x x^T is the upper-left block of G. Every entry is summed
    // over the samples in order, as a sample-by-sample accumulation would.
    // The lengths above bound these sums by the array sizes.
    const std::size_t p = n_lift + m;
    const std::size_t width = p + n_lift + n_state;
    // The cross products and the normal equations are p*width and p*p: the
    // square of a row's length, from k rows.
    check_allocation<double>({p, width, 4});
    linsolve::CrossProducts cp(p, width);
    const std::size_t stride = cp.stride();
    const std::size_t batch = std::max<std::size_t>(8, kBatchBytes / (stride * sizeof(double)));
    std::vector<double> rows(std::min(batch, k) * stride, 0.0);
    // A batch costs about p*width multiply-adds per sample.
    interrupt::Poll poll;
    for (std::size_t t0 = 0; t0 < k; t0 += batch) {
        if (poll.stop()) return QorError::interrupted();
        const std::size_t nb = std::min(batch, k - t0);
        for (std::size_t s = 0; s < nb; ++s) {
            const std::size_t t = t0 + s;
            double* row = rows.data() + s * stride;
            std::copy_n(x_lift.data() + t * n_lift, n_lift, row);
            std::copy_n(inputs.data() + t * m, m, row + n_lift);
            std::copy_n(y_lift.data() + t * n_lift, n_lift, row + p);
            std::copy_n(states.data() + t * n_state, n_state, row + p + n_lift);
        }
        cp.add(rows.data(), nb);
    }

    std::vector<double> g(p * p), r(p * n_lift);
    for (std::size_t i = 0; i < p; ++i) {
        for (std::size_t j = 0; j < p; ++j) g[i * p + j] = cp(i, j);
        g[i * p + i] += regularisation;
        for (std::size_t j = 0; j < n_lift; ++j) r[i * n_lift + j] = cp(i, p + j);
    }
    auto w = solve_multi(g, r, p, n_lift);
    if (!w.ok()) return std::move(w).error();

    std::vector<double> g2(n_lift * n_lift), r2(n_lift * n_state);
    for (std::size_t i = 0; i < n_lift; ++i) {
        for (std::size_t j = 0; j < n_lift; ++j) g2[i * n_lift + j] = cp(i, j);
        g2[i * n_lift + i] += regularisation;
        for (std::size_t j = 0; j < n_state; ++j) r2[i * n_state + j] = cp(i, p + n_lift + j);
    }
    auto w2 = solve_multi(g2, r2, n_lift, n_state);
    if (!w2.ok()) return std::move(w2).error();

    EdmdOperators out;
    out.a.resize(n_lift * n_lift);
    out.b.resize(n_lift * m);
    out.c.resize(n_state * n_lift);
    const std::vector<double>& W = *w;
    for (std::size_t i = 0; i < n_lift; ++i) {
        for (std::size_t r0 = 0; r0 < n_lift; ++r0) out.a[i * n_lift + r0] = W[r0 * n_lift + i];
        for (std::size_t r0 = 0; r0 < m; ++r0) out.b[i * m + r0] = W[(n_lift + r0) * n_lift + i];
    }
    const std::vector<double>& W2 = *w2;
    for (std::size_t j = 0; j < n_state; ++j)
        for (std::size_t r0 = 0; r0 < n_lift; ++r0) out.c[j * n_lift + r0] = W2[r0 * n_state + j];
    return out;
}

}  // namespace qor
