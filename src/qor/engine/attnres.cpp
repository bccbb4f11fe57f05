#include "qor/engine/attnres.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

bool admitted(const AttnResInputs& in, std::size_t i, std::size_t j) {
    if (i == j || in.knm[i * in.n + j] == 0.0) return false;  // NaN compares unequal: admitted
    if (in.block_size < 0) return true;
    const std::size_t gap = i > j ? i - j : j - i;
    return gap <= static_cast<std::uint64_t>(in.block_size);
}

}  // namespace

std::vector<double> attnres_modulate(const AttnResInputs& in) {
    const std::size_t n = in.n;
    if (in.lambda == 0.0) return std::vector<double>(in.knm.begin(), in.knm.begin() + static_cast<std::ptrdiff_t>(n * n));
    const std::size_t H = in.n_heads, d = in.d_head, D = H * d;
    const double inf = std::numeric_limits<double>::infinity();

    std::vector<unsigned char> mask(n * n, 0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) mask[i * n + j] = admitted(in, i, j) ? 1 : 0;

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
    // memory.
    std::vector<double> concat(n * D, 0.0);
    std::vector<double> q(n * d), kt(d * n), vt(d * n), scores(n), weights(n);
    const double scale = 1.0 / (in.temperature * std::sqrt(static_cast<double>(d)));
    // Every head costs n*n*d and the projections n*n*D: rows poll.
    interrupt::Poll poll;
    for (std::size_t h = 0; h < H; ++h) {
        const double* wq = in.w_q.data() + h * D * d;
        const double* wk = in.w_k.data() + h * D * d;
        const double* wv = in.w_v.data() + h * D * d;
        for (std::size_t i = 0; i < n; ++i) {
            if (poll.stop()) throw interrupt::Interrupted{};
            const double* xi = x.data() + i * D;
            for (std::size_t c = 0; c < d; ++c) {
                double sq = 0.0, sk = 0.0, sv = 0.0;
                for (std::size_t a = 0; a < D; ++a) {
                    sq += xi[a] * wq[a * d + c];
                    sk += xi[a] * wk[a * d + c];
                    sv += xi[a] * wv[a * d + c];
                }
                q[i * d + c] = sq;
                kt[c * n + i] = sk;
                vt[c * n + i] = sv;
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (poll.stop()) throw interrupt::Interrupted{};
            std::fill(scores.begin(), scores.end(), 0.0);
            for (std::size_t c = 0; c < d; ++c) {
                const double qc = q[i * d + c];
                const double* kc = kt.data() + c * n;
#pragma omp simd
                for (std::size_t j = 0; j < n; ++j) scores[j] += qc * kc[j];
            }
            const unsigned char* mrow = mask.data() + i * n;
            double m = -inf;
            for (std::size_t j = 0; j < n; ++j) {
                const double s = mrow[j] ? scores[j] * scale : -inf;
                scores[j] = s;
                if (s > m) m = s;  // NaN never wins
            }
            // exp(s - m) for finite scores; -inf, +inf and NaN weigh nothing.
            double* w = weights.data();
            const double* sc = scores.data();
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) {
                const double s = sc[j];
                const bool finite = s - s == 0.0;
                w[j] = std::exp(finite ? s - m : -inf);
            }
            double z = 0.0;
            for (std::size_t j = 0; j < n; ++j) z += w[j];
            double* out = concat.data() + i * D + h * d;
            if (!(z > 0.0)) continue;  // the row stays zero
            const double rz = 1.0 / z;
#pragma omp simd
            for (std::size_t j = 0; j < n; ++j) w[j] *= rz;
            for (std::size_t c = 0; c < d; ++c) {
                const double* vc = vt.data() + c * n;
                double acc = 0.0;
#pragma omp simd reduction(+ : acc)
                for (std::size_t j = 0; j < n; ++j) acc += w[j] * vc[j];
                out[c] = acc;
            }
        }
    }

    // Output projection and norms.
    std::vector<double> y(n * D, 0.0), norm(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (poll.stop()) throw interrupt::Interrupted{};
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

    // M_ij = K_ij (1 + lambda S_ij), S_ij = 0 outside the admitted pairs.
    std::vector<double> mod(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j == 0 && poll.stop()) throw interrupt::Interrupted{};
            double s = 0.0;
            if (mask[i * n + j]) {
                const double* yi = y.data() + i * D;
                const double* yj = y.data() + j * D;
                double dot = 0.0;
#pragma omp simd reduction(+ : dot)
                for (std::size_t a = 0; a < D; ++a) dot += yi[a] * yj[a];
                s = (dot / (norm[i] * norm[j]) + 1.0) * 0.5;
            }
            mod[i * n + j] = in.knm[i * n + j] * (1.0 + in.lambda * s);
        }
    std::vector<double> r(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) r[i * n + j] = i == j ? 0.0 : (mod[i * n + j] + mod[j * n + i]) * 0.5;
    return r;
}

}  // namespace qor
