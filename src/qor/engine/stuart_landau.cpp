#include "qor/engine/stuart_landau.hpp"

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

constexpr std::size_t kParallelMin = 256;  // oscillators at or above which rows run on the pool
constexpr std::size_t kChunkRows = 32;

using simd::all_finite;

// The four coupling sums of one row.
struct RowSums {
    double a, b, c, d;
};

using simd::hsum;
using simd::loadu;
using simd::v8;

// Sums of R consecutive rows at once, sharing the loads of the per-column
// vectors between the rows. Every row's sums are eight lane-wise partial
// sums over ascending j, combined in a fixed order, plus scalar partials over
// the last n % 8 columns: a row's value does not depend on how many rows are
// summed together or which thread sums them.
//
// Zero lags: a = sum K s, b = sum K c, c = sum Kr (r+ s), d = sum Kr (r+ c).
template <int R>
inline void zero_lag_rows(const double* __restrict k, const double* __restrict kr, const double* __restrict s,
                          const double* __restrict c, const double* __restrict rs, const double* __restrict rc,
                          std::size_t n, RowSums* __restrict out) noexcept {
    v8 a[R], b[R], cc[R], d[R];
    for (int r = 0; r < R; ++r) a[r] = b[r] = cc[r] = d[r] = v8{};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        v8 x = loadu(s + j), y = loadu(c + j), u = loadu(rs + j), v = loadu(rc + j);
        simd::keep_in_register(x);
        simd::keep_in_register(y);
        simd::keep_in_register(u);
        simd::keep_in_register(v);
        for (int r = 0; r < R; ++r) {
            v8 kk = loadu(k + r * n + j);
            v8 kq = loadu(kr + r * n + j);
            simd::keep_in_register(kk);
            simd::keep_in_register(kq);
            a[r] += kk * x;
            b[r] += kk * y;
            cc[r] += kq * u;
            d[r] += kq * v;
        }
    }
    for (int r = 0; r < R; ++r) {
        const double* kp = k + r * n;
        const double* kq = kr + r * n;
        double ta = 0.0, tb = 0.0, tc = 0.0, td = 0.0;
        for (std::size_t q = j; q < n; ++q) {
            ta += kp[q] * s[q];
            tb += kp[q] * c[q];
            tc += kq[q] * rs[q];
            td += kq[q] * rc[q];
        }
        out[r] = {hsum(a[r]) + ta, hsum(b[r]) + tb, hsum(cc[r]) + tc, hsum(d[r]) + td};
    }
}

// Lags: one sine and one cosine of theta_j - theta_i - alpha_ij per pair,
// evaluated in vector blocks; a = sum K sin(.), c = sum Kr r+ cos(.) as
// eight lane-wise partial sums over ascending j (lane j mod 8) plus scalar
// partials over the last n % 8 columns. No table of the lags is kept, so
// the stepper holds no memory of order n*n.
constexpr std::size_t kPairBlock = 64;

inline void lagged_row(const double* __restrict k, const double* __restrict kr, const double* __restrict alpha,
                       const double* __restrict theta, const double* __restrict rplus, double theta_i,
                       std::size_t n, double& phase, double& amp) noexcept {
    alignas(64) double arg[kPairBlock];
    alignas(64) double sine[kPairBlock];
    alignas(64) double cosine[kPairBlock];
    v8 a{}, c{};
    double ta = 0.0, tc = 0.0;
    const std::size_t full = n / 8 * 8;
    for (std::size_t j0 = 0; j0 < n; j0 += kPairBlock) {
        const std::size_t m = n - j0 < kPairBlock ? n - j0 : kPairBlock;
#pragma omp simd
        for (std::size_t q = 0; q < m; ++q) arg[q] = theta[j0 + q] - theta_i - alpha[j0 + q];
        vmath::sin_n(arg, sine, m);
        vmath::cos_n(arg, cosine, m);
        std::size_t q = 0;
        for (; q + 8 <= m && j0 + q + 8 <= full; q += 8) {
            const std::size_t j = j0 + q;
            a += loadu(k + j) * simd::loada(sine + q);
            c += (loadu(kr + j) * loadu(rplus + j)) * simd::loada(cosine + q);
        }
        for (; q < m; ++q) {
            const std::size_t j = j0 + q;
            ta += k[j] * sine[q];
            tc += (kr[j] * rplus[j]) * cosine[q];
        }
    }
    phase = hsum(a) + ta;
    amp = hsum(c) + tc;
}

// The right-hand side at one 2n state.
struct StuartLandauRhs {
    std::size_t n;
    const StuartLandauInputs* in;
    bool zero_lag;
    bool drive_on;
    double ds;  // zeta sin psi
    double dc;  // zeta cos psi
    double* sin;
    double* cos;
    double* rsin;
    double* rcos;
    double* rplus;                // max(r, 0)
    mutable const double* theta;  // phases of the state being evaluated

    void operator()(const double* y, double* out) const {
        const std::size_t nn = n;
        theta = y;
        const double* r = y + nn;
        vmath::sin_n(y, sin, nn);
        vmath::cos_n(y, cos, nn);
        for (std::size_t j = 0; j < nn; ++j) {
            const double rp = r[j] > 0.0 ? r[j] : 0.0;  // NaN counts as 0
            rplus[j] = rp;
            rsin[j] = rp * sin[j];
            rcos[j] = rp * cos[j];
        }
        const StuartLandauRhs& f = *this;
        parallel::for_chunks(nn, kChunkRows, kParallelMin, [&f, r, out](std::size_t begin, std::size_t end) {
            f.rows(begin, end, r, out);
        });
    }

    void rows(std::size_t begin, std::size_t end, const double* r, double* out) const noexcept {
        constexpr int kGroup = 4;
        RowSums t[kGroup];
        std::size_t i = begin;
        for (; i + kGroup <= end; i += kGroup) {
            sums<kGroup>(i, t);
            for (int q = 0; q < kGroup; ++q) finish(i + static_cast<std::size_t>(q), t[q], r, out);
        }
        for (; i < end; ++i) {
            sums<1>(i, t);
            finish(i, t[0], r, out);
        }
    }

    template <int R>
    void sums(std::size_t i, RowSums* t) const noexcept {
        const std::size_t nn = n;
        const std::size_t off = i * nn;
        if (zero_lag) {
            zero_lag_rows<R>(in->knm.data() + off, in->knm_r.data() + off, sin, cos, rsin, rcos, nn, t);
            return;
        }
        for (int q = 0; q < R; ++q) {
            const std::size_t row = i + static_cast<std::size_t>(q);
            const std::size_t o = row * nn;
            // a and c carry the lagged sums themselves; b and d stay 0.
            lagged_row(in->knm.data() + o, in->knm_r.data() + o, in->alpha.data() + o, theta, rplus, theta[row], nn,
                       t[q].a, t[q].c);
            t[q].b = 0.0;
            t[q].d = 0.0;
        }
    }

    void finish(std::size_t i, const RowSums& t, const double* r, double* out) const noexcept {
        const std::size_t nn = n;
        const double si = sin[i];
        const double ci = cos[i];
        const double phase = zero_lag ? ci * t.a - si * t.b : t.a;
        const double amp = zero_lag ? si * t.c + ci * t.d : t.c;
        double dtheta = in->omegas[i] + phase;
        if (drive_on) dtheta += ci * ds - si * dc;
        const double ri = r[i];
        out[i] = dtheta;
        out[nn + i] = (in->mu[i] - ri * ri) * ri + in->epsilon * amp;
    }
};

}  // namespace

Result<StuartLandauStepper> StuartLandauStepper::create(std::size_t n, const IntegrationConfig& config) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    std::size_t count = 0;
    if (__builtin_mul_overflow(n, std::size_t{25}, &count)) throw OutOfMemory(0, true);
    check_allocation<double>({count});
    FreeBuffer scratch(static_cast<double*>(std::calloc(count, sizeof(double))));
    if (!scratch) throw std::bad_alloc();
    return StuartLandauStepper(n, config, std::move(scratch));
}

StuartLandauStepper::StuartLandauStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch)
    : n_(n), config_(config), last_dt_(config.dt), scratch_(std::move(scratch)) {
    double* p = scratch_.get();
    const std::size_t m = 2 * n;
    deriv_ = p;
    for (int s = 0; s < 7; ++s) k_[s] = p + static_cast<std::size_t>(1 + s) * m;
    candidate_ = p + 8 * m;
    stage_ = p + 9 * m;
    double* q = p + 10 * m;
    sin_ = q;
    cos_ = q + n;
    rsin_ = q + 2 * n;
    rcos_ = q + 3 * n;
    rplus_ = q + 4 * n;
}

Status StuartLandauStepper::check(std::span<const double> state, const StuartLandauInputs& in,
                                  bool inputs_checked) const {
    const std::size_t n = n_;
    if (state.size() != 2 * n || in.omegas.size() != n || in.mu.size() != n)
        return QorError::invalid_dimension("expected state=" + std::to_string(2 * n) + ", omegas=" +
                                           std::to_string(n) + ", mu=" + std::to_string(n) + "; got state=" +
                                           std::to_string(state.size()) + ", omegas=" +
                                           std::to_string(in.omegas.size()) + ", mu=" + std::to_string(in.mu.size()));
    if (!is_square_of(in.knm.size(), n) || !is_square_of(in.knm_r.size(), n) || !is_square_of(in.alpha.size(), n))
        return QorError::invalid_dimension("expected knm/knm_r/alpha length " + std::to_string(n * n) + " got " +
                                           std::to_string(in.knm.size()) + "/" + std::to_string(in.knm_r.size()) +
                                           "/" + std::to_string(in.alpha.size()));
    bool ok = all_finite(state);
    if (ok && !inputs_checked)
        ok = all_finite(in.omegas) && all_finite(in.mu) && parallel::scan_finite_zero(in.knm, false).finite &&
             parallel::scan_finite_zero(in.knm_r, false).finite && parallel::scan_finite_zero(in.alpha, false).finite &&
             std::isfinite(in.zeta) && std::isfinite(in.psi) && std::isfinite(in.epsilon);
    if (!ok) return QorError::integration_diverged("stuart-landau inputs contain NaN/Inf");
    return ok_status();
}

bool StuartLandauStepper::all_lags_zero(const StuartLandauInputs& in) const noexcept {
    return simd::all_zero(in.alpha.data(), in.alpha.size());
}

void StuartLandauStepper::integrate(std::span<double> state, const StuartLandauInputs& in, bool zero_lag) {
    const std::size_t n = n_;
    const std::size_t m = 2 * n;
    StuartLandauRhs f{n, &in, zero_lag, in.zeta != 0.0, 0.0, 0.0, sin_, cos_, rsin_, rcos_, rplus_, nullptr};
    if (f.drive_on) {
        f.ds = in.zeta * std::sin(in.psi);
        f.dc = in.zeta * std::cos(in.psi);
    }
    switch (config_.method) {
        case IntegrationMethod::Euler:
            schemes::euler(state, {deriv_, m}, config_.dt, config_.n_substeps, f);
            break;
        case IntegrationMethod::RK4:
            schemes::rk4(state, schemes::Rk4Buffers{k_[0], k_[1], k_[2], k_[3], stage_}, config_.dt,
                         config_.n_substeps, f);
            break;
        case IntegrationMethod::RK45: {
            schemes::Rk45Buffers b{{k_[0], k_[1], k_[2], k_[3], k_[4], k_[5], k_[6]}, candidate_, stage_};
            schemes::rk45(state, b, last_dt_, config_.dt, config_.atol, config_.rtol, f);
            break;
        }
    }
    // Once per step, after all sub-steps: intermediate stages may carry
    // negative amplitudes.
    for (std::size_t i = 0; i < n; ++i) state[i] = wrap_phase(state[i]);
    for (std::size_t i = n; i < m; ++i)
        if (state[i] < 0.0) state[i] = 0.0;  // NaN stays NaN
}

Status StuartLandauStepper::step(std::span<double> state, const StuartLandauInputs& in) {
    QOR_TRY(check(state, in, false));
    integrate(state, in, all_lags_zero(in));
    return ok_status();
}

Status StuartLandauStepper::run(std::span<double> state, const StuartLandauInputs& in, std::uint64_t n_steps) {
    if (n_steps == 0) return ok_status();
    // The inputs stay the same for the whole run: checked once.
    QOR_TRY(check(state, in, false));
    const bool zero_lag = all_lags_zero(in);
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        if (t > 0) QOR_TRY(check(state, in, true));
        integrate(state, in, zero_lag);
    }
    return ok_status();
}

}  // namespace qor
