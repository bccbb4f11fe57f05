#include "qor/engine/attnres.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// Rows per task, and the n from which the rows are spread over the pool.
constexpr std::size_t kRowChunk = 8;
constexpr std::size_t kParallelRows = 64;

// out[j] = sum over a < count of coef[a] * rows[a * stride + j], j < n, each
// sum taken in the order of a. Blocks of 32 columns keep their sums in
// registers through all the rows instead of in memory, then blocks of 8.
void weighted_rows(const double* coef, std::size_t count, const double* rows, std::size_t stride, std::size_t n,
                   double* __restrict out) {
    constexpr std::size_t B = 32;
    std::size_t j0 = 0;
    for (; j0 + B <= n; j0 += B) {
        double acc[B] = {};
        for (std::size_t a = 0; a < count; ++a) {
            const double c = coef[a];
            const double* r = rows + a * stride + j0;
#pragma omp simd
            for (std::size_t jj = 0; jj < B; ++jj) acc[jj] += c * r[jj];
        }
        for (std::size_t jj = 0; jj < B; ++jj) out[j0 + jj] = acc[jj];
    }
    for (; j0 + 8 <= n; j0 += 8) {
        double acc[8] = {};
        for (std::size_t a = 0; a < count; ++a) {
            const double c = coef[a];
            const double* r = rows + a * stride + j0;
#pragma omp simd
            for (std::size_t jj = 0; jj < 8; ++jj) acc[jj] += c * r[jj];
        }
        for (std::size_t jj = 0; jj < 8; ++jj) out[j0 + jj] = acc[jj];
    }
    for (std::size_t j = j0; j < n; ++j) {
        double acc = 0.0;
        for (std::size_t a = 0; a < count; ++a) acc += coef[a] * rows[a * stride + j];
        out[j] = acc;
    }
}

}  // namespace

std::vector<double> attnres_modulate(const AttnResInputs& in) {
    const std::size_t n = in.n;
    if (in.lambda == 0.0) return std::vector<double>(in.knm.begin(), in.knm.begin() + static_cast<std::ptrdiff_t>(n * n));
    const std::size_t H = in.n_heads, d = in.d_head, D = H * d;
    const double inf = std::numeric_limits<double>::infinity();

    // Admitted pairs (i, j): i != j, knm non-zero (NaN compares unequal:
    // admitted) and, for block_size >= 0, |i - j| <= block_size.
    std::vector<unsigned char> mask(n * n, 0);
    const bool banded = in.block_size >= 0;
    const std::size_t band = banded ? static_cast<std::size_t>(in.block_size) : 0;
    parallel::for_chunks(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const double* krow = in.knm.data() + i * n;
            unsigned char* mrow = mask.data() + i * n;
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t gap = i > j ? i - j : j - i;
                mrow[j] = (krow[j] != 0.0 && gap != 0 && (!banded || gap <= band)) ? 1 : 0;
            }
        }
    });

    // Fourier features of the phases: (cos k*theta, sin k*theta), k = 1..D/2.
    std::vector<double> x(n * D, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 1; 2 * k <= D; ++k) {
            const double a = static_cast<double>(k) * in.theta[i];
            x[i * D + 2 * k - 2] = std::cos(a);
            x[i * D + 2 * k - 1] = std::sin(a);
        }

    // Per head: Q oscillator-major (n x d), K and V transposed (d x n) so that
    // a query's scores and its weighted values are passes over contiguous
    // memory. Every stage below works row by row (one oscillator at a time,
    // the same way on any thread), on the pool for large n; the stages that
    // cost n*n*D or n*D*D poll between rows.
    std::vector<double> q(H * n * d), kt(H * d * n), vt(H * d * n);
    // The three weight sets side by side, feature-major: row a holds, head
    // after head, the d weights of feature a for Q, then for K, then for V,
    // so that one row's 3*D sums are one pass of weighted_rows.
    const std::size_t width = 3 * D;
    std::vector<double> w_all(D * width);
    for (std::size_t a = 0; a < D; ++a)
        for (std::size_t h = 0; h < H; ++h)
            for (std::size_t c = 0; c < d; ++c) {
                const std::size_t from = h * D * d + a * d + c;
                double* row = w_all.data() + a * width + h * d + c;
                row[0] = in.w_q[from];
                row[D] = in.w_k[from];
                row[2 * D] = in.w_v[from];
            }
    bool completed = parallel::for_chunks_polled(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        std::vector<double> proj(width);
        for (std::size_t i = i0; i < i1; ++i) {
            // Each sum runs over the input features in order.
            weighted_rows(x.data() + i * D, D, w_all.data(), width, width, proj.data());
            for (std::size_t h = 0; h < H; ++h)
                for (std::size_t c = 0; c < d; ++c) {
                    q[h * n * d + i * d + c] = proj[h * d + c];
                    kt[h * d * n + c * n + i] = proj[D + h * d + c];
                    vt[h * d * n + c * n + i] = proj[2 * D + h * d + c];
                }
        }
    });
    if (!completed) throw interrupt::Interrupted{};

    std::vector<double> concat(n * D, 0.0);
    const double scale = 1.0 / (in.temperature * std::sqrt(static_cast<double>(d)));
    completed = parallel::for_chunks_polled(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        std::vector<double> scores(n), weights(n);
        for (std::size_t h = 0; h < H; ++h) {
            const double* qh = q.data() + h * n * d;
            const double* kh = kt.data() + h * d * n;
            const double* vh = vt.data() + h * d * n;
            for (std::size_t i = i0; i < i1; ++i) {
                weighted_rows(qh + i * d, d, kh, n, n, scores.data());
                const unsigned char* mrow = mask.data() + i * n;
                double* __restrict masked = scores.data();
                const double row_scale = scale, excluded = -inf;
#pragma omp simd
                for (std::size_t j = 0; j < n; ++j) masked[j] = mrow[j] ? masked[j] * row_scale : excluded;
                const double m = simd::max_above(masked, n, -inf);  // NaN never wins
                // exp(s - m) for finite scores; -inf, +inf and NaN weigh nothing.
                double* __restrict w = weights.data();
                const double* __restrict sc = scores.data();
                const double top = m, none = -std::numeric_limits<double>::infinity();
                for (std::size_t j = 0; j < n; ++j) {
                    const double s = sc[j];
                    w[j] = s - s == 0.0 ? s - top : none;
                }
#pragma omp simd
                for (std::size_t j = 0; j < n; ++j) w[j] = std::exp(w[j]);
                double z = 0.0;
#pragma omp simd reduction(+ : z)
                for (std::size_t j = 0; j < n; ++j) z += w[j];
                double* out = concat.data() + i * D + h * d;
                if (!(z > 0.0)) continue;  // the row stays zero
                const double rz = 1.0 / z;
#pragma omp simd
                for (std::size_t j = 0; j < n; ++j) w[j] *= rz;
                for (std::size_t c = 0; c < d; ++c) out[c] = simd::dot(w, vh + c * n, n);
            }
        }
    });
    if (!completed) throw interrupt::Interrupted{};

    // Output projection and norms.
    std::vector<double> y(n * D, 0.0), norm(n);
    completed = parallel::for_chunks_polled(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const double* ci = concat.data() + i * D;
            double* yi = y.data() + i * D;
            for (std::size_t a = 0; a < D; ++a) {
                const double ca = ci[a];
                const double* wo = in.w_o.data() + a * D;
                for (std::size_t mcol = 0; mcol < D; ++mcol) yi[mcol] += ca * wo[mcol];
            }
            double ss = 0.0;
            for (std::size_t a = 0; a < D; ++a) ss += yi[a] * yi[a];
            norm[i] = std::sqrt(ss) + 1e-12;
        }
    });
    if (!completed) throw interrupt::Interrupted{};

    // M_ij = K_ij (1 + lambda S_ij), S_ij = 0 outside the admitted pairs. The
    // cosines come from the unit outputs, feature-major, so that one row's
    // dot products are passes over contiguous memory.
    std::vector<double> unit_t(D * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t a = 0; a < D; ++a) unit_t[a * n + i] = y[i * D + a] / norm[i];
    std::vector<double> mod(n * n);
    completed = parallel::for_chunks_polled(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        std::vector<double> cosine(n), unit_i(D);
        for (std::size_t i = i0; i < i1; ++i) {
            double* __restrict cs = cosine.data();
            for (std::size_t a = 0; a < D; ++a) unit_i[a] = unit_t[a * n + i];
            weighted_rows(unit_i.data(), D, unit_t.data(), n, n, cs);
            const unsigned char* mrow = mask.data() + i * n;
            const double* krow = in.knm.data() + i * n;
            double* out = mod.data() + i * n;
            const double lambda = in.lambda;
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) {
                const double s = mrow[j] ? (cs[j] + 1.0) * 0.5 : 0.0;
                out[j] = krow[j] * (1.0 + lambda * s);
            }
        }
    });
    if (!completed) throw interrupt::Interrupted{};
    // (M + M^T) / 2 in place: the task of row i owns the pairs (i, j > i),
    // both of their entries, and no other task touches them.
    parallel::for_chunks(n, kRowChunk, kParallelRows, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            mod[i * n + i] = 0.0;
            for (std::size_t j = i + 1; j < n; ++j) {
                const double sym = (mod[i * n + j] + mod[j * n + i]) * 0.5;
                mod[i * n + j] = sym;
                mod[j * n + i] = sym;
            }
        }
    });
    return mod;
}

}  // namespace qor
