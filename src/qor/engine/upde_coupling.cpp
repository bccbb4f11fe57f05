/*
 * Evaluates the UPDE right-hand side, either from tables that a CouplingPlan lays out once per run
 * or, in compute_derivative, directly from the coupling and lag arrays. prepare picks the layout
 * from n (column-major below kCouplingParallelRows, row-major above), grows the table memory when
 * needed and fills the tables that depend on the lags. In the column-major layout it also builds
 * the tables that depend on K through refresh_coupling, which has to be called again whenever knm
 * changes. evaluate takes sin and cos of theta and passes them to evaluate_from. That sums all
 * rows at once with the column kernels, or chunks of rows on the pool with the row kernels, and
 * finish_row then adds omega and the drive to each row.
 */
#include "qor/engine/upde_coupling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

// Column-major is chosen only for n < kParallelMin, so stride_ is at most round_up(255, 8) = 256;
// the stack arrays of sums in evaluate_from are sized from this constant.
constexpr std::size_t kParallelMin = kCouplingParallelRows;
constexpr std::size_t kChunkRows = 64;
// Doubles per v8. Strides and table sizes are rounded up to a multiple of this, so every
// column-major vector load starts on a 64-byte boundary.
constexpr std::size_t kLanes = 8;

using simd::hsum;
using simd::loada;
using simd::loadu;
using simd::v8;

// For example, round_up(13, 8) = (13 + 7) / 8 * 8 = 16.
inline std::size_t round_up(std::size_t x, std::size_t m) noexcept { return (x + m - 1) / m * m; }

// The drive term: ds = zeta sin psi, dc = zeta cos psi; omitted for zeta = +-0.
struct Drive {
    bool on;
    double ds;
    double dc;
};
// zeta == 0.0 also holds for -0.0. In that case the drive is skipped, and psi is never read into
// the result.
inline Drive make_drive(double zeta, double psi) noexcept {
    if (zeta == 0.0) return {false, 0.0, 0.0};
    return {true, zeta * std::sin(psi), zeta * std::cos(psi)};
}

// ci * S - si * C is the coupling sum, by the identity in the header. The drive uses zeta sin(psi
// - theta_i) = ci * zeta sin psi - si * zeta cos psi. The receiver's cos comes first in the
// argument list.
inline double finish_row(double ci, double si, double sum_s, double sum_c, double omega, const Drive& d) noexcept {
    double out = (ci * sum_s - si * sum_c) + omega;
    if (d.on) out += ci * d.ds - si * d.dc;
    return out;
}

// ---- row-major kernels (large n) --------------------------------------------

// Sums of R consecutive rows at once. Every row's sums are eight lane-wise
// partial sums over ascending j, combined in a fixed order, plus scalar
// partials for the last n % 8 columns: the value of a row does not depend on
// how many rows are processed together. Sharing the loads of sin and cos
// between rows keeps the loop at the speed of streaming the coefficients.
struct RowSums {
    double s;
    double c;
};

// Zero lags: S = sum K s, C = sum K c.
template <int R>
inline void rows_zero_lag(const double* __restrict k, std::size_t n, const double* __restrict s,
                          const double* __restrict c, RowSums* __restrict out) noexcept {
    // Two vector accumulators per row, one for S and one for C; each lane holds the partial sum of
    // the columns congruent to it mod 8.
    v8 as[R], ac[R];
    for (int r = 0; r < R; ++r) as[r] = ac[r] = v8{};
    std::size_t j = 0;
    // The vector loop covers the largest multiple of 8 not above n. For n = 13 it stops at j = 8,
    // and columns 8..12 go to the scalar tail.
    for (; j + 8 <= n; j += 8) {
        const v8 x = loadu(s + j);
        const v8 y = loadu(c + j);
        for (int r = 0; r < R; ++r) {
            v8 kk = loadu(k + r * n + j);
            simd::keep_in_register(kk);
            as[r] += kk * x;
            ac[r] += kk * y;
        }
    }
    for (int r = 0; r < R; ++r) {
        const double* kr = k + r * n;
        double ts = 0.0, tc = 0.0;
        for (std::size_t q = j; q < n; ++q) {
            ts += kr[q] * s[q];
            tc += kr[q] * c[q];
        }
        // hsum reduces the eight lanes. The scalar tail is added after it, so the order of the
        // additions is the same for every R.
        out[r] = {hsum(as[r]) + ts, hsum(ac[r]) + tc};
    }
}

// Lags with A = K cos(a), B = K sin(a) given (KChanges = false), or with K
// and cos(a), sin(a) given (KChanges = true, for a coupling that changes
// between steps): S = sum (A s - B c), C = sum (A c + B s).
template <int R, bool KChanges>
inline void rows_lagged(const double* __restrict k, const double* __restrict ta, const double* __restrict tb,
                        std::size_t n, const double* __restrict s, const double* __restrict c,
                        RowSums* __restrict out) noexcept {
    v8 as[R], ac[R];
    for (int r = 0; r < R; ++r) as[r] = ac[r] = v8{};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const v8 x = loadu(s + j);
        const v8 y = loadu(c + j);
        for (int r = 0; r < R; ++r) {
            v8 a = loadu(ta + r * n + j);
            v8 b = loadu(tb + r * n + j);
            // With KChanges, ta and tb hold cos(a) and sin(a), and they are multiplied by the
            // current K on every evaluation, so no table has to be rebuilt when K changes.
            if constexpr (KChanges) {
                v8 kk = loadu(k + r * n + j);
                simd::keep_in_register(kk);
                a = kk * a;
                b = kk * b;
            }
            simd::keep_in_register(a);
            simd::keep_in_register(b);
            as[r] += a * x - b * y;
            ac[r] += a * y + b * x;
        }
    }
    for (int r = 0; r < R; ++r) {
        double ts = 0.0, tc = 0.0;
        for (std::size_t q = j; q < n; ++q) {
            double a = ta[r * n + q];
            double b = tb[r * n + q];
            if constexpr (KChanges) {
                a = k[r * n + q] * a;
                b = k[r * n + q] * b;
            }
            ts += a * s[q] - b * c[q];
            tc += a * c[q] + b * s[q];
        }
        out[r] = {hsum(as[r]) + ts, hsum(ac[r]) + tc};
    }
}

// ---- column-major kernels (small n) ----------------------------------------

// Rows [i0, i0 + 8 NV) of the coupling sums from column-major coefficients
// with row stride `stride`: one accumulator per row and sum, ascending j.
template <int NV, bool Lagged>
inline void column_block(const double* __restrict ta, const double* __restrict tb, std::size_t stride,
                         std::size_t i0, const double* __restrict s, const double* __restrict c, std::size_t n,
                         double* __restrict sum_s, double* __restrict sum_c) noexcept {
    // Each lane of a vector is one row's accumulator. Rows in the padding, at or above n, read
    // zero coefficients and so sum to zero.
    v8 as[NV], ac[NV];
    for (int v = 0; v < NV; ++v) {
        as[v] = v8{};
        ac[v] = v8{};
    }
    for (std::size_t j = 0; j < n; ++j) {
        const double sj = s[j];
        const double cj = c[j];
        const double* pa = ta + j * stride + i0;
        if constexpr (Lagged) {
            const double* pb = tb + j * stride + i0;
            for (int v = 0; v < NV; ++v) {
                // loada needs alignment. j * stride and i0 are multiples of 8 and the tables are
                // 64-byte aligned, so every load is aligned.
                const v8 a = loada(pa + 8 * v);
                const v8 b = loada(pb + 8 * v);
                const v8 term_s = a * sj - b * cj;
                const v8 term_c = a * cj + b * sj;
                as[v] += term_s;
                ac[v] += term_c;
            }
        } else {
            for (int v = 0; v < NV; ++v) {
                const v8 a = loada(pa + 8 * v);
                as[v] += a * sj;
                ac[v] += a * cj;
            }
        }
    }
    for (int v = 0; v < NV; ++v) {
        // All eight lanes are written, padding rows included, so sum_s and sum_c must hold at
        // least stride values.
        std::memcpy(sum_s + 8 * v, &as[v], sizeof(v8));
        std::memcpy(sum_c + 8 * v, &ac[v], sizeof(v8));
    }
}

template <bool Lagged>
void column_sums(const double* ta, const double* tb, std::size_t stride, const double* s, const double* c,
                 std::size_t n, double* sum_s, double* sum_c) noexcept {
    // Blocks of 32 rows (four vectors) come first, then blocks of 8. For stride = 40 that means
    // rows 0..31, then 32..39. The stride is a multiple of 8, so nothing is left over.
    std::size_t i0 = 0;
    for (; i0 + 32 <= stride; i0 += 32)
        column_block<4, Lagged>(ta, tb, stride, i0, s, c, n, sum_s + i0, sum_c + i0);
    for (; i0 < stride; i0 += 8) column_block<1, Lagged>(ta, tb, stride, i0, s, c, n, sum_s + i0, sum_c + i0);
}

}  // namespace

void CouplingPlan::prepare(std::size_t n, std::span<const double> knm, std::span<const double> alpha, Form form,
                           double* scratch_a, double* scratch_b) {
    n_ = n;
    form_ = form;
    // Small n gets column-major tables, with all rows summed in one sequential pass. Large n gets
    // row-major rows spread over the pool.
    column_major_ = n < kParallelMin;
    int tables = 0;
    if (column_major_) {
        // For n = 13: stride_ = 16 and table_size_ = 13 * 16 = 208, with three padding lanes per
        // column.
        stride_ = round_up(n, kLanes);
        table_size_ = n * stride_;
        tables = form == Form::ZeroLag ? 1 : 4;  // K^T, or A^T, B^T, cos(a)^T, sin(a)^T
    } else {
        stride_ = n;
        table_size_ = round_up(n * n, kLanes);
        // With zero lags the row-major kernels read knm directly, so no table is needed and need
        // becomes 0.
        tables = form == Form::ZeroLag ? 0 : 2;  // A, B, or cos(a), sin(a) when K changes
    }
    const std::size_t need = table_size_ * static_cast<std::size_t>(tables);
    // The memory only grows. It is released before the new allocation, so if that fails the plan
    // has no tables and a capacity of 0. need * 8 bytes is always a multiple of 64, because
    // table_size_ is a multiple of 8 in both layouts; aligned_alloc requires this.
    if (need > table_capacity_) {
        tables_.reset();
        table_capacity_ = 0;
        void* p = std::aligned_alloc(64, need * sizeof(double));
        if (!p) throw std::bad_alloc();
        tables_.reset(static_cast<double*>(p));
        table_capacity_ = need;
    }
    double* base = tables_.get();
    // Tables lie back to back in the order a, b, lag cos, lag sin, table_size_ doubles apart.
    // Slots the form does not use stay null.
    a_table_ = tables >= 1 ? base : nullptr;
    b_table_ = tables >= 2 ? base + table_size_ : nullptr;
    lag_cos_table_ = tables >= 4 ? base + 2 * table_size_ : nullptr;
    lag_sin_table_ = tables >= 4 ? base + 3 * table_size_ : nullptr;

    if (form == Form::ZeroLag) {
        // Builds K^T for the column-major zero-lag kernel. The row-major zero-lag form needs
        // nothing here.
        if (column_major_) refresh_coupling(knm);
        return;
    }
    if (column_major_) {
        // cos(a) and sin(a) column-major; the padding rows stay 0.
        double* ca = lag_cos_table_;
        double* sa = lag_sin_table_;
        // The lag cos and lag sin tables are contiguous, so one memset clears both. Their padding
        // rows must stay zero so that the A^T and B^T built from them are zero there too.
        std::memset(ca, 0, 2 * table_size_ * sizeof(double));
        for (std::size_t i = 0; i < n; ++i) {
            const double* arow = alpha.data() + i * n;
            // Row i of cos(a) and sin(a) is computed contiguously into the scratch arrays and then
            // scattered into column i of the transposed tables.
            vmath::cos_n(arow, scratch_a, n);
            vmath::sin_n(arow, scratch_b, n);
            for (std::size_t j = 0; j < n; ++j) {
                ca[j * stride_ + i] = scratch_a[j];
                sa[j * stride_ + i] = scratch_b[j];
            }
        }
        // Builds A^T and B^T from these lag tables and the first step's K.
        refresh_coupling(knm);
        return;
    }
    double* ta = a_table_;
    double* tb = b_table_;
    // LaggedFixed folds K into the tables once, giving A = K cos(a) and B = K sin(a).
    // LaggedChanging keeps plain cos(a) and sin(a), which the row kernels multiply by K.
    const bool multiply = form == Form::LaggedFixed;
    // Each row writes only its own slice of the tables, so the chunks are independent of one
    // another.
    parallel::for_chunks(n, kChunkRows, kParallelMin, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double* arow = alpha.data() + i * n;
            double* a = ta + i * n;
            double* b = tb + i * n;
            vmath::cos_n(arow, a, n);
            vmath::sin_n(arow, b, n);
            if (multiply) {
                const double* krow = knm.data() + i * n;
                for (std::size_t j = 0; j < n; ++j) {
                    a[j] *= krow[j];
                    b[j] *= krow[j];
                }
            }
        }
    });
}

void CouplingPlan::refresh_coupling(std::span<const double> knm) {
    // Row-major kernels read K at evaluation time, so nothing built from K is stored.
    if (!column_major_) return;  // the row-major forms read K itself
    const std::size_t n = n_;
    if (form_ == Form::ZeroLag) {
        double* kt = a_table_;
        // Clearing first keeps the padding rows of K^T at zero.
        std::memset(kt, 0, table_size_ * sizeof(double));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) kt[j * stride_ + i] = knm[i * n + j];
        return;
    }
    double* at = a_table_;
    double* bt = b_table_;
    const double* ca = lag_cos_table_;
    const double* sa = lag_sin_table_;
    // A^T and B^T are contiguous, so one memset clears both, padding included.
    std::memset(at, 0, 2 * table_size_ * sizeof(double));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double k = knm[i * n + j];
            at[j * stride_ + i] = k * ca[j * stride_ + i];
            bt[j * stride_ + i] = k * sa[j * stride_ + i];
        }
    }
}

void CouplingPlan::evaluate(const double* theta, const double* omegas, double zeta, double psi, const double* knm,
                            double* sin_out, double* cos_out, double* out) const {
    const std::size_t n = n_;
    // Separate loops: one loop with both would become scalar sincos calls.
    vmath::sin_n(theta, sin_out, n);
    vmath::cos_n(theta, cos_out, n);
    // The same arrays serve as both source and own, which gives the plain right-hand side at
    // theta.
    evaluate_from(sin_out, cos_out, sin_out, cos_out, omegas, zeta, psi, knm, out);
}

void CouplingPlan::evaluate_from(const double* src_sin, const double* src_cos, const double* own_sin,
                                 const double* own_cos, const double* omegas, double zeta, double psi,
                                 const double* knm, double* out) const {
    const std::size_t n = n_;
    const double* s = src_sin;
    const double* c = src_cos;
    const double* os = own_sin;
    const double* oc = own_cos;
    // The drive's sin psi and cos psi are computed once per evaluation, not once per row.
    const Drive drive = make_drive(zeta, psi);
    if (column_major_) {
        // n < 256: sums of all rows at once (padding lanes compute zeros).
        alignas(64) double sum_s[kParallelMin];
        alignas(64) double sum_c[kParallelMin];
        if (form_ == Form::ZeroLag)
            column_sums<false>(a_table_, nullptr, stride_, s, c, n, sum_s, sum_c);
        else
            column_sums<true>(a_table_, b_table_, stride_, s, c, n, sum_s, sum_c);
        for (std::size_t i = 0; i < n; ++i) out[i] = finish_row(oc[i], os[i], sum_s[i], sum_c[i], omegas[i], drive);
        return;
    }
    const double* ta = a_table_;
    const double* tb = b_table_;
    const Form form = form_;
    // Captured by value: the lambda holds the pointers, n, the form and the drive, not references
    // to locals.
    parallel::for_chunks(n, kChunkRows, kParallelMin, [=](std::size_t begin, std::size_t end) {
        RowSums r[8];
        std::size_t i = begin;
        auto finish = [&](std::size_t first, int count) {
            for (int q = 0; q < count; ++q) {
                const std::size_t row = first + static_cast<std::size_t>(q);
                out[row] = finish_row(oc[row], os[row], r[q].s, r[q].c, omegas[row], drive);
            }
        };
        // Zero lags sum 8 rows per kernel call and the lagged forms sum 4, with the leftover rows
        // of the chunk done one at a time. Per RowSums, a row's value does not depend on which
        // block size it fell into.
        if (form == Form::ZeroLag) {
            for (; i + 8 <= end; i += 8) {
                rows_zero_lag<8>(knm + i * n, n, s, c, r);
                finish(i, 8);
            }
            for (; i < end; ++i) {
                rows_zero_lag<1>(knm + i * n, n, s, c, r);
                finish(i, 1);
            }
        } else if (form == Form::LaggedChanging) {
            for (; i + 4 <= end; i += 4) {
                rows_lagged<4, true>(knm + i * n, ta + i * n, tb + i * n, n, s, c, r);
                finish(i, 4);
            }
            for (; i < end; ++i) {
                rows_lagged<1, true>(knm + i * n, ta + i * n, tb + i * n, n, s, c, r);
                finish(i, 1);
            }
        } else {
            for (; i + 4 <= end; i += 4) {
                // k is never read when KChanges is false, so null is passed.
                rows_lagged<4, false>(nullptr, ta + i * n, tb + i * n, n, s, c, r);
                finish(i, 4);
            }
            for (; i < end; ++i) {
                rows_lagged<1, false>(nullptr, ta + i * n, tb + i * n, n, s, c, r);
                finish(i, 1);
            }
        }
    });
}

// The right-hand side in its direct form, without prepared tables: for
// callers that evaluate it on coupling arrays of their own (the scans and the
// tangent dynamics of the collective analyses).
void compute_derivative(std::span<const double> phases, std::span<const double> omegas, std::span<const double> knm,
                        double zeta, double psi, std::span<const double> alpha, bool all_alpha_zero,
                        std::span<double> sin_buffer, std::span<double> cos_buffer, std::span<double> out) {
    // n comes from phases. omegas, the buffers and out must hold n values, and knm and alpha must
    // hold n*n.
    const std::size_t n = phases.size();
    const double* th = phases.data();
    vmath::sin_n(th, sin_buffer.data(), n);
    vmath::cos_n(th, cos_buffer.data(), n);
    const double* s = sin_buffer.data();
    const double* c = cos_buffer.data();
    const Drive drive = make_drive(zeta, psi);
    // Large n uses the 8-lane row kernel and small n a plain sequential sum. The rounding
    // therefore depends only on n, not on the thread or the chunking.
    const bool parallel = n >= kParallelMin;
    parallel::for_chunks(n, kChunkRows, kParallelMin, [&](std::size_t begin, std::size_t end) {
        // Sine arguments are built and evaluated in blocks of 256 columns on the stack, so the
        // vector sine works over contiguous arrays.
        constexpr std::size_t block = 256;
        alignas(64) double arg[block];
        alignas(64) double sines[block];
        for (std::size_t i = begin; i < end; ++i) {
            const double* krow = knm.data() + i * n;
            double coupling;
            if (all_alpha_zero) {
                double sum_s, sum_c;
                if (parallel) {
                    RowSums r;
                    rows_zero_lag<1>(krow, n, s, c, &r);
                    sum_s = r.s;
                    sum_c = r.c;
                } else {
                    sum_s = 0.0;
                    sum_c = 0.0;
                    for (std::size_t j = 0; j < n; ++j) {
                        sum_s += krow[j] * s[j];
                        sum_c += krow[j] * c[j];
                    }
                }
                // The same identity as finish_row, with no lag: c_i S - s_i C = sum_j K_ij
                // sin(theta_j - theta_i).
                coupling = c[i] * sum_s - s[i] * sum_c;
            } else {
                const double* arow = alpha.data() + i * n;
                const double ti = th[i];
                coupling = 0.0;
                for (std::size_t j0 = 0; j0 < n; j0 += block) {
                    const std::size_t m = std::min(block, n - j0);
                    // Evaluated as (theta_j - theta_i) - alpha_ij, in that order, matching the
                    // equation.
                    for (std::size_t k = 0; k < m; ++k) arg[k] = (th[j0 + k] - ti) - arow[j0 + k];
                    vmath::sin_n(arg, sines, m);
                    for (std::size_t k = 0; k < m; ++k) coupling += krow[j0 + k] * sines[k];
                }
            }
            double v = coupling + omegas[i];
            // Adds zeta sin(psi - theta_i), expanded as in finish_row.
            if (drive.on) v += c[i] * drive.ds - s[i] * drive.dc;
            out[i] = v;
        }
    });
}

}  // namespace qor
