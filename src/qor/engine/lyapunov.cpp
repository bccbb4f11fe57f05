#include "qor/engine/lyapunov.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/upde.hpp"
#include "qor/engine/vmath.hpp"

// The phase derivative is the UPDE right-hand side of upde.hpp, which also
// leaves sin and cos of the stage's phases in its buffers; the Jacobian
// product reuses them, so a stage evaluates no transcendental function per
// pair: the pair terms come from sin/cos of the phases and, with lags, from
// cos/sin of the lags prepared once per call.
//
// The tangent matrix Q is row-major (row = state component, column = tangent
// vector). The product J Q is formed row by row as a sum of scaled rows of Q,
// which reads Q contiguously and keeps every output row independent of the
// others; Gram-Schmidt works on a transposed copy so that its columns are
// contiguous too.

namespace qor {
namespace {

using simd::loadu;
using simd::storeu;
using simd::v8;

constexpr double kTinyNorm = 1e-300;
// Below this many oscillators a stage's product is a few microseconds of
// work, less than handing it to the pool costs.
constexpr std::size_t kParallelRowsMin = 48;
constexpr std::size_t kRowChunk = 8;

struct Drive {
    bool on;
    double ds;  // zeta sin psi
    double dc;  // zeta cos psi
};

struct LagTables {
    bool zero;
    std::vector<double> cos_a;
    std::vector<double> sin_a;
};

// Columns [c0, c0 + 8 NV) of R consecutive rows i0 ... of J Q: for each row,
// sum_j h_j Q_j over ascending j (h_i = 0), then minus diag * Q_i. Rows
// processed together share the loads of Q; each row's values are the same
// as when it is processed alone.
template <int R, int NV>
inline void jq_tile(const double* const* h, const double* __restrict q, std::size_t n, std::size_t i0,
                    std::size_t c0, const double* diag, double* __restrict out) noexcept {
    v8 acc[R][NV];
    for (int r = 0; r < R; ++r)
        for (int v = 0; v < NV; ++v) acc[r][v] = v8{};
    for (std::size_t j = 0; j < n; ++j) {
        const double* qj = q + j * n + c0;
        v8 y[NV];
        for (int v = 0; v < NV; ++v) y[v] = loadu(qj + 8 * v);
        for (int r = 0; r < R; ++r) {
            const double hj = h[r][j];
            for (int v = 0; v < NV; ++v) acc[r][v] += hj * y[v];
        }
    }
    for (int r = 0; r < R; ++r) {
        const std::size_t i = i0 + static_cast<std::size_t>(r);
        const double* qi = q + i * n + c0;
        double* row = out + i * n + c0;
        for (int v = 0; v < NV; ++v) storeu(row + 8 * v, acc[r][v] - diag[r] * loadu(qi + 8 * v));
    }
}

// The pair terms of row i, h_j = knm_ij cos(theta_j - theta_i - alpha_ij)
// for j != i and h_i = 0 (the Jacobian's off-diagonal part), from the sines
// and cosines s, c of the stage phases; returns the diagonal's magnitude, the
// sum of the h_j (eight lane sums, then the last n % 8 terms) plus the drive
// term.
double pair_terms(std::size_t i, std::size_t n, const double* __restrict s, const double* __restrict c,
                  const double* __restrict knm, const LagTables& lags, const Drive& drive,
                  double* __restrict h) noexcept {
    const double si = s[i];
    const double ci = c[i];
    const double* __restrict k = knm + i * n;
    const double* __restrict ca = lags.zero ? nullptr : lags.cos_a.data() + i * n;
    const double* __restrict sa = lags.zero ? nullptr : lags.sin_a.data() + i * n;
    v8 acc{};
    std::size_t j0 = 0;
    for (; j0 + 8 <= n; j0 += 8) {
        const v8 cj = loadu(c + j0);
        const v8 sj = loadu(s + j0);
        const v8 cos_d = cj * ci + sj * si;  // cos(theta_j - theta_i)
        v8 hv;
        if (lags.zero) {
            hv = cos_d * loadu(k + j0);
        } else {
            const v8 sin_d = sj * ci - cj * si;  // sin(theta_j - theta_i)
            hv = loadu(k + j0) * (cos_d * loadu(ca + j0) + sin_d * loadu(sa + j0));
        }
        if (i >= j0 && i < j0 + 8) {
            // A lane select: writing the lane through memory would stall the
            // reload of the whole vector.
            using index8 = long __attribute__((vector_size(64)));
            const index8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
            hv = lane == static_cast<long>(i - j0) ? v8{} : hv;
        }
        storeu(h + j0, hv);
        acc += hv;
    }
    double tail = 0.0;
    for (std::size_t j = j0; j < n; ++j) {
        const double cos_d = c[j] * ci + s[j] * si;
        const double sin_d = s[j] * ci - c[j] * si;
        h[j] = j == i ? 0.0 : lags.zero ? cos_d * k[j] : k[j] * (cos_d * ca[j] + sin_d * sa[j]);
        tail += h[j];
    }
    double diag = simd::hsum(acc) + tail;
    if (drive.on) diag += ci * drive.dc + si * drive.ds;
    return diag;
}

// R consecutive rows i0 ... of J(theta) Q; h holds R rows of n scratch.
template <int R>
void jq_rows(std::size_t i0, std::size_t n, const double* s, const double* c, const double* knm,
             const LagTables& lags, const Drive& drive, const double* __restrict q, double* __restrict out,
             double* __restrict h) noexcept {
    const double* hr[R];
    double diag[R];
    for (int r = 0; r < R; ++r) {
        double* row_h = h + static_cast<std::size_t>(r) * n;
        diag[r] = pair_terms(i0 + static_cast<std::size_t>(r), n, s, c, knm, lags, drive, row_h);
        hr[r] = row_h;
    }
    std::size_t c0 = 0;
    for (; c0 + 32 <= n; c0 += 32) jq_tile<R, 4>(hr, q, n, i0, c0, diag, out);
    for (; c0 + 8 <= n; c0 += 8) jq_tile<R, 1>(hr, q, n, i0, c0, diag, out);
    for (; c0 < n; ++c0) {
        for (int r = 0; r < R; ++r) {
            const std::size_t i = i0 + static_cast<std::size_t>(r);
            double acc = 0.0;
            for (std::size_t j = 0; j < n; ++j) acc += hr[r][j] * q[j * n + c0];
            out[i * n + c0] = acc - diag[r] * q[i * n + c0];
        }
    }
}

// out = J(theta) Q for the stage whose sin/cos tables are s, c. Rows go in
// chunks of kRowChunk, in pairs; `h` holds 2n values per chunk.
void compute_jq(std::size_t n, const double* s, const double* c, const double* knm, const LagTables& lags,
                const Drive& drive, const double* q, double* out, double* h) {
    parallel::for_chunks(n, kRowChunk, kParallelRowsMin, [&](std::size_t begin, std::size_t end) {
        double* hc = h + (begin / kRowChunk) * 2 * n;
        std::size_t i = begin;
        for (; i + 2 <= end; i += 2) jq_rows<2>(i, n, s, c, knm, lags, drive, q, out, hc);
        if (i < end) jq_rows<1>(i, n, s, c, knm, lags, drive, q, out, hc);
    });
}

// The sum of the eight lanes, in every lane (each lane adds in the order of
// simd::hsum, so all lanes hold the same value).
inline v8 lanes_total(v8 v) noexcept {
    using index8 = long __attribute__((vector_size(64)));
    v += __builtin_shuffle(v, index8{4, 5, 6, 7, 0, 1, 2, 3});
    v += __builtin_shuffle(v, index8{2, 3, 0, 1, 6, 7, 4, 5});
    v += __builtin_shuffle(v, index8{1, 0, 3, 2, 5, 4, 7, 6});
    return v;
}

// Lane-wise products of NV vector pairs, added pairwise in a fixed tree.
template <int NV>
inline v8 product_tree(const v8* a, const v8* b) noexcept {
    if constexpr (NV == 1) return a[0] * b[0];
    if constexpr (NV == 2) return a[0] * b[0] + a[1] * b[1];
    if constexpr (NV == 3) return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
    if constexpr (NV == 4) return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]);
}

// Modified Gram-Schmidt on the columns of the tangent matrix, kept as the rows
// of `t` (row c = tangent vector c, `stride` doubles apart, padded with zeros
// beyond n). Column k has its projections on the finished columns 0 ... k-1
// removed in ascending order, twice, and is then normalised unless its norm is
// 1e-300 or less.
//
// The first pass is applied eagerly: as soon as column k is finished it is
// projected out of every later column. Every column sees exactly the same
// operations in the same order as when its two passes run one after the
// other, but these updates are independent of each other, so only the second
// pass is a chain of dependent steps. For up to 32 oscillators the column on
// that chain stays in registers, each dot product arrives in every lane,
// ready to scale the next subtraction, and the chain of column k + 1 is
// interleaved with the independent first-pass updates of the columns after
// it, which fill the waits of the chain.
template <int NV>
struct RegisterColumn {
    v8 x[NV];

    void load(const double* p) noexcept {
        for (int v = 0; v < NV; ++v) x[v] = loadu(p + 8 * v);
    }
    void store(double* p) const noexcept {
        for (int v = 0; v < NV; ++v) storeu(p + 8 * v, x[v]);
    }
    // x -= <q, x> q for a finished column q in memory.
    void remove(const double* q) noexcept {
        v8 y[NV];
        for (int v = 0; v < NV; ++v) y[v] = loadu(q + 8 * v);
        const v8 p = lanes_total(product_tree<NV>(y, x));
        for (int v = 0; v < NV; ++v) x[v] -= p * y[v];
    }
    double normalise() noexcept {
        const double norm = std::sqrt(lanes_total(product_tree<NV>(x, x))[0]);
        if (norm > kTinyNorm) {
            const double inv = 1.0 / norm;
            for (int v = 0; v < NV; ++v) x[v] *= inv;
        }
        return norm;
    }
};

// Column c in memory loses its projection on the finished column q.
template <int NV>
inline void remove_from(double* __restrict c, const RegisterColumn<NV>& q) noexcept {
    v8 y[NV];
    for (int v = 0; v < NV; ++v) y[v] = loadu(c + 8 * v);
    const v8 p = lanes_total(product_tree<NV>(q.x, y));
    for (int v = 0; v < NV; ++v) storeu(c + 8 * v, y[v] - p * q.x[v]);
}

template <int NV>
void gram_schmidt_registers(double* __restrict t, std::size_t n, std::size_t stride, double* __restrict norms) {
    RegisterColumn<NV> done;  // the last finished column
    done.load(t);
    norms[0] = done.normalise();
    done.store(t);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // Column k is finished; its first-pass update of column k + 1 comes
        // first, then column k + 1's second pass alongside the updates of
        // columns k + 2 ... n - 1.
        RegisterColumn<NV> next;
        next.load(t + (k + 1) * stride);
        next.remove(t + k * stride);
        const std::size_t links = k + 1;
        const std::size_t updates = n - k - 2;
        const std::size_t rounds = std::max(links, updates);
        for (std::size_t m = 0; m < rounds; ++m) {
            if (m < links) next.remove(t + m * stride);
            if (m < updates) remove_from(t + (k + 2 + m) * stride, done);
        }
        norms[k + 1] = next.normalise();
        next.store(t + (k + 1) * stride);
        done = next;
    }
}

// x -= p * y over a padded row.
inline void subtract_scaled(double* __restrict x, double p, const double* __restrict y, std::size_t stride) noexcept {
    for (std::size_t r = 0; r < stride; r += 8) storeu(x + r, loadu(x + r) - p * loadu(y + r));
}

// The same algorithm for larger n, with the columns in memory.
void gram_schmidt_memory(double* __restrict t, std::size_t n, std::size_t stride, double* __restrict norms) {
    for (std::size_t k = 0; k < n; ++k) {
        double* qk = t + k * stride;
        for (std::size_t j = 0; j < k; ++j) {
            const double* qj = t + j * stride;
            subtract_scaled(qk, simd::dot(qj, qk, stride), qj, stride);
        }
        const double norm = std::sqrt(simd::dot(qk, qk, stride));
        norms[k] = norm;
        if (norm > kTinyNorm) {
            const double inv = 1.0 / norm;
            for (std::size_t r = 0; r < stride; r += 8) storeu(qk + r, loadu(qk + r) * inv);
        }
        for (std::size_t c = k + 1; c < n; ++c) {
            double* qc = t + c * stride;
            subtract_scaled(qc, simd::dot(qk, qc, stride), qk, stride);
        }
    }
}

// Rows of the padded transposed copy of an n*n matrix.
inline std::size_t padded(std::size_t n) noexcept { return (n + 7) / 8 * 8; }

// Orthonormalises the columns of the row-major n*n matrix q in place and
// writes each column's norm before normalisation into norms; t is scratch of
// n * padded(n) doubles.
void modified_gram_schmidt(double* __restrict q, std::size_t n, double* __restrict norms, double* __restrict t) {
    const std::size_t stride = padded(n);
    for (std::size_t col = 0; col < n; ++col) {
        double* row = t + col * stride;
        for (std::size_t r = 0; r < n; ++r) row[r] = q[r * n + col];
        for (std::size_t r = n; r < stride; ++r) row[r] = 0.0;
    }
    switch (stride / 8) {
        case 1: gram_schmidt_registers<1>(t, n, stride, norms); break;
        case 2: gram_schmidt_registers<2>(t, n, stride, norms); break;
        case 3: gram_schmidt_registers<3>(t, n, stride, norms); break;
        case 4: gram_schmidt_registers<4>(t, n, stride, norms); break;
        default: gram_schmidt_memory(t, n, stride, norms); break;
    }
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t col = 0; col < n; ++col) q[r * n + col] = t[col * stride + r];
}

// Descending, NaN after every number; equal values keep their order.
void sort_descending(std::vector<double>& x) {
    std::stable_sort(x.begin(), x.end(), [](double a, double b) {
        if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
        return a > b;
    });
}

}  // namespace

std::vector<double> lyapunov_spectrum(std::span<const double> phases_init, std::span<const double> omegas,
                                      std::span<const double> knm, std::span<const double> alpha, double dt,
                                      std::uint64_t n_steps, std::uint64_t qr_interval, double zeta, double psi) {
    const std::size_t n = phases_init.size();
    if (n == 0) return {};
    const std::size_t nn = n * n;
    // About ten n*n work matrices (tangent basis, stages, lag tables) from
    // one n*n input.
    check_allocation<double>({nn, 10});
    omegas = omegas.first(n);
    knm = knm.first(nn);
    alpha = alpha.first(nn);

    LagTables lags{true, {}, {}};
    lags.zero = std::all_of(alpha.begin(), alpha.end(), [](double a) { return a == 0.0; });
    if (!lags.zero) {
        lags.cos_a.resize(nn);
        lags.sin_a.resize(nn);
        vmath::cos_n(alpha.data(), lags.cos_a.data(), nn);
        vmath::sin_n(alpha.data(), lags.sin_a.data(), nn);
    }
    const Drive drive = zeta == 0.0 ? Drive{false, 0.0, 0.0} : Drive{true, zeta * std::sin(psi), zeta * std::cos(psi)};

    // Work buffers for the whole run.
    std::vector<double> theta(phases_init.begin(), phases_init.end());
    std::vector<double> stage(n), sin_t(n), cos_t(n);
    std::vector<double> k[4] = {std::vector<double>(n), std::vector<double>(n), std::vector<double>(n),
                                std::vector<double>(n)};
    std::vector<double> q(nn, 0.0), q_stage(nn), t(n * padded(n));
    std::vector<double> g[4] = {std::vector<double>(nn), std::vector<double>(nn), std::vector<double>(nn),
                                std::vector<double>(nn)};
    std::vector<double> h(((n + kRowChunk - 1) / kRowChunk) * 2 * n);
    std::vector<double> norms(n), acc(n, 0.0);

    for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    if (zeta == 0.0) {
        // The uniform phase shift is a neutral direction of the coupled
        // system; starting one tangent vector along it keeps its exponent
        // at zero instead of mixing it into the others.
        const double u = 1.0 / std::sqrt(static_cast<double>(n));
        for (std::size_t i = 0; i < n; ++i) q[i * n] = u;
        modified_gram_schmidt(q.data(), n, norms.data(), t.data());
    }

    // k = f(x), G = J(x) qx, with x and qx the stage's phases and tangents.
    auto evaluate = [&](std::span<const double> x, const double* qx, int s) {
        compute_derivative(x, omegas, knm, zeta, psi, alpha, lags.zero, sin_t, cos_t, k[s]);
        compute_jq(n, sin_t.data(), cos_t.data(), knm.data(), lags, drive, qx, g[s].data(), h.data());
    };
    auto advance = [&](double step, int s) {
        for (std::size_t i = 0; i < n; ++i) stage[i] = theta[i] + step * k[s][i];
        const double* gs = g[s].data();
        for (std::size_t e = 0; e < nn; ++e) q_stage[e] = q[e] + step * gs[e];
    };

    const double half = dt / 2.0;
    const double sixth = dt / 6.0;
    double elapsed = 0.0;
    std::uint64_t reorthonormalisations = 0;
    interrupt::Poll poll;
for (std::uint64_t step = 1; step <= n_steps; ++step) {
        if (poll.stop()) throw interrupt::Interrupted{};
        evaluate(theta, q.data(), 0);
        advance(half, 0);
        evaluate(stage, q_stage.data(), 1);
        advance(half, 1);
        evaluate(stage, q_stage.data(), 2);
        advance(dt, 2);
        evaluate(stage, q_stage.data(), 3);
        for (std::size_t i = 0; i < n; ++i)
            theta[i] = wrap_phase(theta[i] + sixth * (k[0][i] + 2.0 * k[1][i] + 2.0 * k[2][i] + k[3][i]));
        const double *g0 = g[0].data(), *g1 = g[1].data(), *g2 = g[2].data(), *g3 = g[3].data();
        for (std::size_t e = 0; e < nn; ++e) q[e] += sixth * (g0[e] + 2.0 * g1[e] + 2.0 * g2[e] + g3[e]);
        if (step % qr_interval == 0) {
            modified_gram_schmidt(q.data(), n, norms.data(), t.data());
            for (std::size_t col = 0; col < n; ++col) acc[col] += std::log(std::max(std::fabs(norms[col]), kTinyNorm));
            ++reorthonormalisations;
        }
        elapsed += dt;
    }

    std::vector<double> exponents(n, 0.0);
    if (reorthonormalisations > 0)
        for (std::size_t col = 0; col < n; ++col) exponents[col] = acc[col] / elapsed;
    sort_descending(exponents);
    return exponents;
}

double kaplan_yorke_dimension(std::span<const double> exponents) {
    const std::size_t m = exponents.size();
    if (m == 0) return 0.0;
    std::vector<double> x(exponents.begin(), exponents.end());
    if (std::any_of(x.begin(), x.end(), [](double v) { return std::isnan(v); }))
        return std::numeric_limits<double>::quiet_NaN();
    sort_descending(x);
    if (x[0] < 0.0) return 0.0;
    // j = number of leading partial sums that are not negative.
    double sum = 0.0;  // of the first j exponents
    std::size_t j = 0;
    for (; j < m; ++j) {
        const double next = sum + x[j];
        if (!(next >= 0.0)) break;  // negative, or NaN from inf - inf
        sum = next;
    }
    if (j == m) return static_cast<double>(m);
    const double magnitude = std::fabs(x[j]);
    if (magnitude < kTinyNorm) return static_cast<double>(j);
    return static_cast<double>(j) + sum / magnitude;
}

}  // namespace qor
