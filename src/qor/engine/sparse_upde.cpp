#include "qor/engine/sparse_upde.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {
namespace {

using Index = std::uint64_t;

// Rows (and phases) per work item of the pool. The rows are independent and
// each is summed by one worker in storage order, so the pool changes nothing
// in the results; it is used once the work is large enough to pay for it.
constexpr std::size_t kChunkRows = 1024;
constexpr std::size_t kParallelWork = 32768;  // n + nnz at or above which rows run on the pool
constexpr std::size_t kChunkEdges = 65536;
constexpr std::size_t kLagBlock = 64;     // lagged sines are evaluated in vector blocks of this many links
constexpr Index kPrefetchAhead = 64;      // links ahead whose acting pair is fetched early

std::size_t parallel_min(std::size_t work) noexcept { return work >= kParallelWork ? 0 : SIZE_MAX; }

// True when pred(begin, end) holds for every chunk of [0, size); chunks on
// the pool for large arrays. Only a boolean comes out, so the answer cannot
// depend on the number of threads.
template <class Pred>
bool all_chunks(std::size_t size, Pred&& pred) {
    std::atomic<bool> ok{true};
    parallel::for_chunks(size, kChunkEdges, parallel_min(size), [&](std::size_t begin, std::size_t end) {
        if (!pred(begin, end)) ok.store(false, std::memory_order_relaxed);
    });
    return ok.load(std::memory_order_relaxed);
}

bool columns_in_range(std::span<const Index> col, std::size_t n) {
    return all_chunks(col.size(), [&](std::size_t begin, std::size_t end) {
        Index max = 0;
        for (std::size_t e = begin; e < end; ++e) max = col[e] > max ? col[e] : max;
        return max < n;
    });
}

using v2 = double __attribute__((vector_size(16)));

struct Drive {
    bool on;
    double ds;
    double dc;
};

// The sparse right-hand side at one state.
//
// The first evaluation of a step whose links are not yet known to be valid
// also checks them (every column < n, every coupling finite) while it reads
// them anyway: one pass over the links instead of two. Until then a column
// out of range reads oscillator 0 instead, so nothing outside the arrays is
// read; the step reports the failure afterwards and discards what it
// computed.
struct SparseRhs {
    std::size_t n;
    const double* omegas;
    const Index* row_ptr;
    const Index* col;
    const double* knm;
    const double* alpha;
    bool zero_lag;
    Drive drive;
    double* sin;
    double* cos;
    double* sin_cos;  // 2n: (sin, cos) of each phase, interleaved (zero lags only)
    mutable bool check_links = false;
    mutable std::atomic<bool> bad_column{false};
    mutable std::atomic<bool> bad_value{false};

    void operator()(const double* theta, double* out) const {
        const std::size_t nn = n;
        double* s_out = sin;
        double* c_out = cos;
        // Separate loops: one loop with both would become scalar sincos calls.
        double* pairs = zero_lag ? sin_cos : nullptr;
        parallel::for_chunks(nn, kChunkRows, parallel_min(4 * nn), [=](std::size_t begin, std::size_t end) {
            vmath::sin_n(theta + begin, s_out + begin, end - begin);
            vmath::cos_n(theta + begin, c_out + begin, end - begin);
            if (pairs)
                for (std::size_t j = begin; j < end; ++j) {
                    pairs[2 * j] = s_out[j];
                    pairs[2 * j + 1] = c_out[j];
                }
        });
        const std::size_t nnz = row_ptr[nn];
        const SparseRhs& f = *this;
        // A step with a bad column has later evaluations too (the stages of
        // RK4 and RK45): they keep clamping, or they would read outside.
        const bool check = check_links || bad_column.load(std::memory_order_relaxed);
        check_links = false;
        parallel::for_chunks(nn, kChunkRows, parallel_min(nn + nnz), [&f, check, theta, out](std::size_t begin,
                                                                                             std::size_t end) {
            if (f.zero_lag)
                check ? f.rows_zero_lag<true>(begin, end, out) : f.rows_zero_lag<false>(begin, end, out);
            else
                check ? f.rows_lagged<true>(theta, begin, end, out) : f.rows_lagged<false>(theta, begin, end, out);
        });
    }

    double finish(std::size_t i, double coupling) const noexcept {
        double v = coupling + omegas[i];
        if (drive.on) v += cos[i] * drive.ds - sin[i] * drive.dc;
        return v;
    }

    // The column of link e, or 0 (counted as a failure) when it is out of range.
    template <bool Checked>
    Index column(Index e, bool& bad) const noexcept {
        const Index j = col[e];
        if constexpr (Checked) {
            bad = bad || j >= n;
            return j < n ? j : 0;
        }
        return j;
    }

    void report(bool bad_col, double value_check) const noexcept {
        if (bad_col) bad_column.store(true, std::memory_order_relaxed);
        if (!(value_check == 0.0)) bad_value.store(true, std::memory_order_relaxed);  // x - x is NaN for inf/NaN
    }

    // sum_e K_e (s_c c_i - c_c s_i) = c_i sum_e K_e s_c - s_i sum_e K_e c_c:
    // both sums in storage order, as one two-lane accumulator over the
    // interleaved (sin, cos) pairs, so that each link costs one load of its
    // acting oscillator's pair and one multiply-add. Rows are short; their
    // add chains overlap across rows, not within one.
    template <bool Checked>
    void rows_zero_lag(std::size_t begin, std::size_t end, double* out) const noexcept {
        const double* __restrict s = sin;
        const double* __restrict c = cos;
        const double* __restrict k = knm;
        const Index* __restrict cols = col;
        const double* __restrict pairs = sin_cos;
        const Index last = row_ptr[end];
        bool bad_col = false;
        double value_check = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            v2 acc{0.0, 0.0};
            for (Index e = row_ptr[i], stop = row_ptr[i + 1]; e < stop; ++e) {
                // The acting oscillators are scattered: ask for the pair of a
                // link further on while this one is summed.
                if (e + kPrefetchAhead < last) {
                    const Index ahead = cols[e + kPrefetchAhead];
                    __builtin_prefetch(pairs + 2 * (ahead < n ? ahead : 0));
                }
                const Index j = column<Checked>(e, bad_col);
                if constexpr (Checked) value_check += k[e] - k[e];
                v2 p;
                std::memcpy(&p, pairs + 2 * j, sizeof p);
                acc += k[e] * p;
            }
            out[i] = finish(i, c[i] * acc[0] - s[i] * acc[1]);
        }
        if constexpr (Checked) report(bad_col, value_check);
    }

    // sum_e K_e sin(theta_c - theta_i - alpha_e) in storage order, the sines
    // evaluated in vector blocks.
    template <bool Checked>
    void rows_lagged(const double* theta, std::size_t begin, std::size_t end, double* out) const noexcept {
        alignas(64) double arg[kLagBlock];
        alignas(64) double sine[kLagBlock];
        bool bad_col = false;
        double value_check = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            const double ti = theta[i];
            double sum = 0.0;
            for (Index e0 = row_ptr[i], stop = row_ptr[i + 1]; e0 < stop; e0 += kLagBlock) {
                const std::size_t m = static_cast<std::size_t>(stop - e0 < kLagBlock ? stop - e0 : kLagBlock);
                for (std::size_t q = 0; q < m; ++q)
                    arg[q] = theta[column<Checked>(e0 + q, bad_col)] - ti - alpha[e0 + q];
                vmath::sin_n(arg, sine, m);
                for (std::size_t q = 0; q < m; ++q) {
                    if constexpr (Checked) value_check += knm[e0 + q] - knm[e0 + q];
                    sum += knm[e0 + q] * sine[q];
                }
            }
            out[i] = finish(i, sum);
        }
        if constexpr (Checked) report(bad_col, value_check);
    }
};

}  // namespace

// What a run has established about its inputs, which stay the same for all
// its steps except knm_values, which only plasticity changes.
struct SparseUPDEStepper::Run {
    bool row_ptr_checked = false;  // starts at 0, ends at nnz, never decreases
    bool columns_checked = false;  // every column < n
    bool alpha_checked = false;    // alpha_values finite (and alpha_zero valid)
    bool knm_checked = false;      // knm_values finite as of the last check
    bool alpha_zero = false;
};

Result<SparseUPDEStepper> SparseUPDEStepper::create(std::size_t n, const IntegrationConfig& config) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    QOR_TRY(config.validate());
    std::size_t count = 0;
    if (__builtin_mul_overflow(n, std::size_t{17}, &count)) throw OutOfMemory(0, true);
    check_allocation<double>({count});
    FreeBuffer scratch(static_cast<double*>(std::calloc(count, sizeof(double))));
    if (!scratch) throw std::bad_alloc();
    return SparseUPDEStepper(n, config, std::move(scratch));
}

SparseUPDEStepper::SparseUPDEStepper(std::size_t n, const IntegrationConfig& config, FreeBuffer scratch)
    : n_(n), config_(config), last_dt_(config.dt), scratch_(std::move(scratch)) {
    double* p = scratch_.get();
    deriv_ = p;
    for (int s = 0; s < 7; ++s) k_[s] = p + static_cast<std::size_t>(1 + s) * n;
    candidate_ = p + 8 * n;
    stage_ = p + 9 * n;
    saved_ = p + 10 * n;
    sin_ = p + 11 * n;
    cos_ = p + 12 * n;
    work_sin_ = p + 13 * n;
    work_cos_ = p + 14 * n;
    pairs_ = p + 15 * n;
}

OrderParameter SparseUPDEStepper::order_parameter() const noexcept {
    double sum_s = -0.0;
    double sum_c = -0.0;
    for (std::size_t i = 0; i < n_; ++i) sum_s += sin_[i];
    for (std::size_t i = 0; i < n_; ++i) sum_c += cos_[i];
    return order_parameter_from_sums(sum_c, sum_s, n_);
}

Status SparseUPDEStepper::step_in_run(std::span<double> phases, std::span<const double> omegas,
                                      std::span<const Index> row_ptr, double zeta, double psi,
                                      std::span<const Index> col_indices, std::span<double> knm_values,
                                      std::span<const double> alpha_values, Run& run) {
    const std::size_t n = n_;
    if (phases.size() != n || omegas.size() != n)
        return QorError::invalid_dimension("expected " + std::to_string(n) + ", got phases=" +
                                           std::to_string(phases.size()) + " omegas=" + std::to_string(omegas.size()));
    if (row_ptr.size() != n + 1)
        return QorError::invalid_dimension("expected row_ptr length " + std::to_string(n + 1) + " got " +
                                           std::to_string(row_ptr.size()));
    const std::size_t nnz = col_indices.size();
    if (knm_values.size() != nnz || alpha_values.size() != nnz)
        return QorError::invalid_dimension("sparse edge arrays must match: col_indices=" + std::to_string(nnz) +
                                           " knm_values=" + std::to_string(knm_values.size()) +
                                           " alpha_values=" + std::to_string(alpha_values.size()));
    if (!run.row_ptr_checked) {
        if (row_ptr[0] != 0 || row_ptr[n] != nnz)
            return QorError::invalid_dimension("row_ptr must start at 0 and end at col_indices length");
        for (std::size_t i = 0; i < n; ++i)
            if (row_ptr[i + 1] < row_ptr[i])
                return QorError::invalid_dimension("row_ptr must be monotonic non-decreasing");
        run.row_ptr_checked = true;
    }
    // The checks of everything but the links' columns and couplings; those
    // two follow in the order of the checks if one of these fails, and are
    // otherwise made by the first derivative evaluation.
    bool finite = simd::all_finite(phases) && simd::all_finite(omegas) && std::isfinite(zeta) && std::isfinite(psi);
    if (finite && !run.alpha_checked) {
        const parallel::ArrayScan a = parallel::scan_finite_zero(alpha_values, true);
        finite = a.finite;
        run.alpha_zero = a.zero;
    }
    if (!finite) {
        if (!run.columns_checked && !columns_in_range(col_indices, n))
            return QorError::invalid_dimension("col_indices contains out-of-range index");
        return QorError::integration_diverged("sparse step inputs contain NaN/Inf");
    }
    run.alpha_checked = true;

    Drive drive{false, 0.0, 0.0};
    if (zeta != 0.0) drive = {true, zeta * std::sin(psi), zeta * std::cos(psi)};
    const SparseRhs f{n,        omegas.data(),  row_ptr.data(), col_indices.data(), knm_values.data(),
                      alpha_values.data(), run.alpha_zero, drive, work_sin_, work_cos_,
                      pairs_};
    const bool verify = !run.columns_checked || !run.knm_checked;
    f.check_links = verify;
    const double last_dt = last_dt_;
    if (verify) std::memcpy(saved_, phases.data(), n * sizeof(double));
    switch (config_.method) {
        case IntegrationMethod::Euler:
            schemes::euler(phases, {deriv_, n}, config_.dt, config_.n_substeps, f);
            break;
        case IntegrationMethod::RK4:
            schemes::rk4(phases, schemes::Rk4Buffers{k_[0], k_[1], k_[2], k_[3], stage_}, config_.dt,
                         config_.n_substeps, f);
            break;
        case IntegrationMethod::RK45: {
            schemes::Rk45Buffers b{{k_[0], k_[1], k_[2], k_[3], k_[4], k_[5], k_[6]}, candidate_, stage_};
            schemes::rk45(phases, b, last_dt_, config_.dt, config_.atol, config_.rtol, f);
            break;
        }
    }
    if (verify) {
        const bool bad_column = f.bad_column.load(std::memory_order_relaxed);
        if (bad_column || f.bad_value.load(std::memory_order_relaxed)) {
            // Undo the step: phases and last_dt as they were; the published
            // sines and cosines were not touched.
            std::memcpy(phases.data(), saved_, n * sizeof(double));
            last_dt_ = last_dt;
            if (bad_column) return QorError::invalid_dimension("col_indices contains out-of-range index");
            return QorError::integration_diverged("sparse step inputs contain NaN/Inf");
        }
        run.columns_checked = true;
        run.knm_checked = true;
    }
    // The step stands: its sines and cosines become the ones order_parameter
    // and plasticity read.
    std::swap(sin_, work_sin_);
    std::swap(cos_, work_cos_);
    if (plasticity_.enabled) {
        PlasticityModel::update_sparse(sin_buffer(), cos_buffer(), row_ptr, plasticity_.lr, plasticity_.decay,
                                       plasticity_.modulator, config_.dt, col_indices, knm_values);
        // An overflowing learning term can leave an infinite coupling, which
        // the next step must see.
        run.knm_checked = false;
    }
    // fmod_two_pi is fmod by 2pi bit for bit, without the library call.
    for (double& x : phases) {
        x = fmod_two_pi(x);
        if (x < 0.0) x += TWO_PI;
    }
    return ok_status();
}

Status SparseUPDEStepper::step(std::span<double> phases, std::span<const double> omegas,
                               std::span<const Index> row_ptr, double zeta, double psi,
                               std::span<const Index> col_indices, std::span<double> knm_values,
                               std::span<const double> alpha_values) {
    Run run;
    return step_in_run(phases, omegas, row_ptr, zeta, psi, col_indices, knm_values, alpha_values, run);
}

Status SparseUPDEStepper::run(std::span<double> phases, std::span<const double> omegas,
                              std::span<const Index> row_ptr, double zeta, double psi,
                              std::span<const Index> col_indices, std::span<double> knm_values,
                              std::span<const double> alpha_values, std::uint64_t n_steps) {
    Run run;
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        QOR_TRY(step_in_run(phases, omegas, row_ptr, zeta, psi, col_indices, knm_values, alpha_values, run));
    }
    return ok_status();
}

}  // namespace qor
