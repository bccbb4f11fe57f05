/*
 * Integrates phase components coupled by restriction maps, using one zero-filled scratch block
 * carved into every buffer a scheme needs. Each right-hand-side evaluation first fills the shared
 * sin and cos buffers for all components, then computes each oscillator's outputs from them, on
 * the thread pool for large maps. The step method checks inputs before integrating and wraps the
 * phases afterwards. The run method repeats this, polling for interrupts and checking the inputs
 * other than the phases only on the first step. The RK45 proposal last_dt_ persists across steps
 * and calls.
 */
#include "qor/engine/sheaf_upde.hpp"

#include <cmath>
#include <cstdlib>
#include <new>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/schemes.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"
#include "qor/types/format.hpp"

namespace qor {
namespace {

using simd::all_finite;

// Map entries (n*n*d*d) at or above which the oscillator blocks run on the
// pool; below, starting the pool costs more than the sums. Each block is
// computed the same way wherever it runs.
constexpr std::size_t kParallelEntries = 16384;
// Component counts up to this keep their running sums in stack arrays, so a block needs no
// allocation.
constexpr std::size_t kMaxFixedD = 8;

// n*d*n*d, or false on overflow.
bool map_length(std::size_t n, std::size_t d, std::size_t& out) noexcept {
    // Both multiplications are checked, so a map length that would wrap is reported as overflow
    // rather than as a small wrong size.
    std::size_t nd = 0;
    return !__builtin_mul_overflow(n, d, &nd) && !__builtin_mul_overflow(nd, nd, &out);
}

// Holds borrowed pointers only. The sin and cos buffers are stepper scratch that every call
// overwrites, so at any moment they hold the functions of the last state evaluated.
struct SheafRhs {
    std::size_t n;
    std::size_t d;
    const double* omegas;
    const double* maps;
    bool drive_on;
    double zeta;
    const double* sin_psi;
    const double* cos_psi;
    double* sin;
    double* cos;

    void operator()(const double* theta, double* out) const {
        const std::size_t m = n * d;
        // All sines and cosines must exist before any block runs, because every oscillator's sums
        // read every other oscillator's components.
        vmath::sin_n(theta, sin, m);
        vmath::cos_n(theta, cos, m);
        const SheafRhs& f = *this;
        const std::size_t entries = m * m;
        // At or above the threshold each oscillator is its own chunk, and below it one chunk
        // covers all n. Blocks write only their own d outputs, so chunks never write the same
        // entry.
        const std::size_t chunk = entries >= kParallelEntries ? 1 : n;
        parallel::for_chunks(n, chunk, entries >= kParallelEntries ? 0 : SIZE_MAX,
                             [&f, out](std::size_t begin, std::size_t end) {
                                 for (std::size_t i = begin; i < end; ++i) f.block(i, out);
                             });
    }

    // The d outputs of oscillator i. For component a the sums run over k
    // ascending and, within k, b ascending:
    //   sum R s(theta_kb) c(theta_ia) - R c(theta_kb) s(theta_ia)
    //     = c_ia sum R s_kb - s_ia sum R c_kb.
    void block(std::size_t i, double* out) const noexcept {
        const std::size_t dd = d;
        double sum_s_fixed[kMaxFixedD];
        double sum_c_fixed[kMaxFixedD];
        double* sum_s = sum_s_fixed;
        double* sum_c = sum_c_fixed;
        // Small d (the common case): all d components are summed in one pass
        // over the oscillator's contiguous slab of maps; larger d sums one
        // component at a time, in the same order.
        if (dd <= kMaxFixedD) {
            for (std::size_t a = 0; a < dd; ++a) sum_s[a] = sum_c[a] = 0.0;
            // The maps of oscillator i are contiguous in (k, a, b) order, so r advances by d per
            // (k, a) pair. Example: n = 2, d = 2, i = 1 starts at entry 8 and spans entries 8 to
            // 15.
            const double* r = maps + i * n * dd * dd;
            for (std::size_t k = 0; k < n; ++k) {
                const double* sk = sin + k * dd;
                const double* ck = cos + k * dd;
                for (std::size_t a = 0; a < dd; ++a, r += dd) {
                    double ss = sum_s[a];
                    double sc = sum_c[a];
                    for (std::size_t b = 0; b < dd; ++b) {
                        ss += r[b] * sk[b];
                        sc += r[b] * ck[b];
                    }
                    sum_s[a] = ss;
                    sum_c[a] = sc;
                }
            }
            for (std::size_t a = 0; a < dd; ++a) finish(i, a, sum_s[a], sum_c[a], out);
            return;
        }
        for (std::size_t a = 0; a < dd; ++a) {
            double ss = 0.0;
            double sc = 0.0;
            for (std::size_t k = 0; k < n; ++k) {
                // Same index as the flat formula, read per component instead of as one slab, so
                // the sums come out in the same order.
                const double* r = maps + ((i * n + k) * dd + a) * dd;
                const double* sk = sin + k * dd;
                const double* ck = cos + k * dd;
                for (std::size_t b = 0; b < dd; ++b) {
                    ss += r[b] * sk[b];
                    sc += r[b] * ck[b];
                }
            }
            finish(i, a, ss, sc, out);
        }
    }

    void finish(std::size_t i, std::size_t a, double sum_s, double sum_c, double* out) const noexcept {
        const std::size_t q = i * d + a;
        const double s = sin[q];
        const double c = cos[q];
        // c sum_s - s sum_c equals sum R sin(theta_kb - theta_ia). The drive term likewise equals
        // sin(psi_a - theta_ia).
        double v = omegas[q] + (c * sum_s - s * sum_c);
        // sin_psi_ and cos_psi_ are filled only when the drive is on, so they must not be read
        // otherwise.
        if (drive_on) v += zeta * (c * sin_psi[a] - s * cos_psi[a]);
        out[q] = v;
    }
};

}  // namespace

Result<SheafUPDEStepper> SheafUPDEStepper::create(std::size_t n, std::size_t d, const IntegrationConfig& config) {
    if (n == 0 || d == 0) return QorError::invalid_dimension("n and d must both be > 0");
    QOR_TRY(config.validate());
    // The negated comparison also rejects a NaN dt.
    if (config.method == IntegrationMethod::RK45 && !(config.dt >= schemes::interval_controller::step_floor))
        return QorError::invalid_config("for rk45, dt must be >= 0.000000001, got " + fmt_num(config.dt));
    std::size_t m = 0;
    std::size_t count = 0;
    // 13 buffers of n*d plus 2d drive values. Example: n = 3, d = 2 gives m = 6 and count 82. An
    // overflow is reported as out of memory.
    if (__builtin_mul_overflow(n, d, &m) || __builtin_mul_overflow(m, std::size_t{13}, &count) ||
        __builtin_add_overflow(count, 2 * d, &count))
        throw OutOfMemory(0, true);
    check_allocation<double>({count});
    // calloc zero-fills, so every buffer starts at 0.
    FreeBuffer scratch(static_cast<double*>(std::calloc(count, sizeof(double))));
    if (!scratch) throw std::bad_alloc();
    return SheafUPDEStepper(n, d, config, std::move(scratch));
}

SheafUPDEStepper::SheafUPDEStepper(std::size_t n, std::size_t d, const IntegrationConfig& config, FreeBuffer scratch)
    : n_(n), d_(d), config_(config), last_dt_(config.dt), scratch_(std::move(scratch)) {
    double* p = scratch_.get();
    const std::size_t m = n * d;
    deriv_ = p;
    // k1 to k7 occupy offsets m to 7m. For n = 3, d = 2, sin_psi_ sits at 78 and cos_psi_ at 80.
    for (int s = 0; s < 7; ++s) k_[s] = p + static_cast<std::size_t>(1 + s) * m;
    candidate_ = p + 8 * m;
    stage_ = p + 9 * m;
    error_ = p + 10 * m;
    sin_ = p + 11 * m;
    cos_ = p + 12 * m;
    sin_psi_ = p + 13 * m;
    cos_psi_ = sin_psi_ + d;
}

Status SheafUPDEStepper::check(std::span<const double> phases, std::span<const double> omegas,
                               std::span<const double> restriction_maps, double zeta, std::span<const double> psi,
                               bool inputs_checked) const {
    const std::size_t m = n_ * d_;
    if (psi.size() != d_ || phases.size() != m || omegas.size() != m)
        return QorError::invalid_dimension("Phase/omega/psi size mismatch");
    std::size_t maps = 0;
    // An overflowing map length is reported as a size mismatch.
    if (!map_length(n_, d_, maps) || restriction_maps.size() != maps)
        return QorError::invalid_dimension("Restriction map size mismatch");
    // Phases are checked on every call because integration changes them. The other inputs are
    // skipped when the caller has already checked them.
    bool ok = all_finite(phases);
    if (ok && !inputs_checked)
        ok = all_finite(omegas) && parallel::scan_finite_zero(restriction_maps, false).finite && all_finite(psi) &&
             std::isfinite(zeta);
    if (!ok) return QorError::integration_diverged("sheaf UPDE inputs contain NaN/Inf");
    return ok_status();
}

void SheafUPDEStepper::integrate(std::span<double> phases, std::span<const double> omegas,
                                 std::span<const double> restriction_maps, double zeta, std::span<const double> psi) {
    const std::size_t m = n_ * d_;
    const bool drive_on = zeta != 0.0;
    if (drive_on) {
        for (std::size_t a = 0; a < d_; ++a) {
            sin_psi_[a] = std::sin(psi[a]);
            cos_psi_[a] = std::cos(psi[a]);
        }
    }
    // The RHS borrows the caller's omegas and maps for the duration of this call only.
    const SheafRhs f{n_, d_, omegas.data(), restriction_maps.data(), drive_on, zeta, sin_psi_, cos_psi_, sin_, cos_};
    const std::uint32_t reps = config_.n_substeps;
    switch (config_.method) {
        case IntegrationMethod::Euler:
            schemes::euler(phases, {deriv_, m}, config_.dt, reps, f);
            break;
        case IntegrationMethod::RK4:
            schemes::rk4(phases, schemes::Rk4Buffers{k_[0], k_[1], k_[2], k_[3], stage_}, config_.dt, reps, f);
            break;
        // dt is both the interval length and the cap on any inner step. last_dt_ carries over
        // between repetitions and calls.
        case IntegrationMethod::RK45: {
            // Each repetition integrates a whole interval of dt.
            const schemes::IntervalBuffers b{{{k_[0], k_[1], k_[2], k_[3], k_[4], k_[5], k_[6]}, candidate_, stage_},
                                             error_};
            for (std::uint32_t r = 0; r < reps; ++r)
                schemes::rk45_interval(phases, b, last_dt_, config_.dt, config_.dt, config_.atol, config_.rtol, f);
            break;
        }
    }
    // Wrapping happens once, after all repetitions, not between substeps.
    for (double& x : phases) x = wrap_phase(x);
}

Status SheafUPDEStepper::step(std::span<double> phases, std::span<const double> omegas,
                              std::span<const double> restriction_maps, double zeta, std::span<const double> psi) {
    // The check runs before any write, so a failure leaves the phases and scratch unchanged.
    QOR_TRY(check(phases, omegas, restriction_maps, zeta, psi, false));
    integrate(phases, omegas, restriction_maps, zeta, psi);
    return ok_status();
}

Status SheafUPDEStepper::run(std::span<double> phases, std::span<const double> omegas,
                             std::span<const double> restriction_maps, double zeta, std::span<const double> psi,
                             std::uint64_t n_steps) {
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        // Polled before each step. An interrupted run keeps the phases of the steps already
        // completed.
        if (poll.stop()) return QorError::interrupted();
        // The inputs other than the phases stay the same: checked once.
        QOR_TRY(check(phases, omegas, restriction_maps, zeta, psi, t > 0));
        integrate(phases, omegas, restriction_maps, zeta, psi);
    }
    return ok_status();
}

}  // namespace qor
