// The right-hand side of the UPDE for a stepper: natural frequencies, the
// coupling sum and the drive,
//
//   dtheta_i/dt = omega_i + sum_j K[i*N+j] sin(theta_j - theta_i - alpha[i*N+j])
//                 + zeta sin(psi - theta_i),
//
// evaluated from tables that depend only on the lags (and, while it does not
// change, the coupling) and are therefore laid out once per run of steps.
//
// How the coupling sum is evaluated: with s_j = sin theta_j and
// c_j = cos theta_j computed once per evaluation,
//   sum_j K_ij sin(theta_j - theta_i - a_ij) = c_i S_i - s_i C_i,
//   S_i = sum_j (A_ij s_j - B_ij c_j),  C_i = sum_j (A_ij c_j + B_ij s_j),
// where A = K cos(a) and B = K sin(a) elementwise; for zero lags A = K, B = 0
// and the sums need one multiply-add per entry. No transcendental function
// is evaluated per entry and evaluation.
//
// Large n (>= 256, rows-on-the-pool layout): rows are split into chunks of
// 64 for the pool; each row is summed in eight interleaved partial sums (one
// per SIMD lane), and several rows are summed together so that their
// independent add chains hide each other's latency and share the loads of
// sin and cos: the loop then runs at the speed of streaming the
// coefficients. Zero lags read K directly; constant lagged coupling reads the
// prepared A and B; a coupling that changes between steps (plasticity,
// moving frame) reads K and the prepared cos(a) and sin(a).
//
// Small n (< 256, column-major layout): the rows run sequentially and each
// row's sums accumulate in ascending j with a single accumulator. To keep
// that order and still use SIMD, the coefficients are kept column-major
// (entry (i, j) at j*stride + i), so that one vector holds the same column
// of eight consecutive rows and every lane is one row's accumulator.
//
// Every output element is computed the same way whatever thread runs it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>

namespace qor {

// Memory from malloc/calloc/aligned_alloc, released with free.
struct FreeDeleter {
    void operator()(double* p) const noexcept { std::free(p); }
};
using FreeBuffer = std::unique_ptr<double[], FreeDeleter>;

// Rows at or above which the coupling sums run on the pool.
inline constexpr std::size_t kCouplingParallelRows = 256;

class CouplingPlan {
public:
    // What the coupling of a run looks like, which decides the tables.
    enum class Form {
        ZeroLag,         // every lag is +-0: the kernels read K (or K^T)
        LaggedFixed,     // lags, coupling constant during the run: A and B prepared
        LaggedChanging,  // lags, coupling may change between steps (plasticity, moving frame)
    };

    // Lays out the tables for n oscillators from the lags (n*n, all finite)
    // and the coupling of the run's first step. `scratch_a` and `scratch_b`
    // hold n doubles each and are overwritten.
    void prepare(std::size_t n, std::span<const double> knm, std::span<const double> alpha, Form form,
                 double* scratch_a, double* scratch_b);

    // Rebuilds the tables made from the coupling after knm changed (only the
    // column-major layout keeps any).
    void refresh_coupling(std::span<const double> knm);

    // out = dtheta/dt at theta (n values) with coupling knm (n*n, the one the
    // tables were prepared or refreshed from); sin and cos of theta are left
    // in sin_out and cos_out.
    void evaluate(const double* theta, const double* omegas, double zeta, double psi, const double* knm,
                  double* sin_out, double* cos_out, double* out) const;

    // The same right-hand side from sines and cosines given by the caller:
    // the coupling sums run over (src_sin, src_cos) of the sending
    // oscillators, and each receiving oscillator i enters through
    // (own_sin[i], own_cos[i]). With both pairs sin and cos of theta this is
    // evaluate(); the delayed run passes the phases of d steps ago as the
    // source, the torus run the points on the unit circle as both.
    void evaluate_from(const double* src_sin, const double* src_cos, const double* own_sin, const double* own_cos,
                       const double* omegas, double zeta, double psi, const double* knm, double* out) const;

private:
    std::size_t n_ = 0;
    Form form_ = Form::ZeroLag;
    bool column_major_ = false;  // small n: tables stored column-major for row-parallel lanes
    std::size_t stride_ = 0;     // row length of the column-major tables (n rounded up to 8 lanes)

    // Tables of the current layout; null when the form needs none. Column-
    // major: a = K^T (zero lags) or A^T, b = B^T, and the lags' cos(a)^T,
    // sin(a)^T from which A^T and B^T are rebuilt when K changes. Row-major:
    // a = A, b = B (LaggedFixed) or a = cos(a), b = sin(a) (LaggedChanging,
    // multiplied by K as the sums run); zero lags read K itself.
    double* a_table_ = nullptr;
    double* b_table_ = nullptr;
    double* lag_cos_table_ = nullptr;
    double* lag_sin_table_ = nullptr;

    FreeBuffer tables_;
    std::size_t table_size_ = 0;      // doubles per table
    std::size_t table_capacity_ = 0;  // doubles allocated in total
};

// Right-hand side in its direct form, without the tables of a plan: writes
// dtheta/dt into out and sin theta, cos theta into the buffers (all of length
// n = phases.size(); knm and alpha of n*n). all_alpha_zero selects the form
// that needs only multiply-adds per coupling entry; otherwise one sine is
// evaluated per entry. Rows run on the data-parallel pool in chunks of 64
// when n >= 256; each output element is computed the same way whatever
// thread runs it.
void compute_derivative(std::span<const double> phases, std::span<const double> omegas, std::span<const double> knm,
                        double zeta, double psi, std::span<const double> alpha, bool all_alpha_zero,
                        std::span<double> sin_buffer, std::span<double> cos_buffer, std::span<double> out);

}  // namespace qor
