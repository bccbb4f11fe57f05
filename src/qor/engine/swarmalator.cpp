#include "qor/engine/swarmalator.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/vmath.hpp"
#include "qor/types/config.hpp"

namespace qor {
namespace {

// Agents per pool task, and the agent count from which the O(n^2 dim)
// force loop is worth a parallel region.
constexpr std::size_t kAgentChunk = 8;
constexpr std::size_t kParallelAgents = 128;
// Partners handled per block: the block's distances and coefficients live on
// the stack, so the loops over partners and over components stay vectorised
// for any dim without heap memory inside the pool.
constexpr std::size_t kBlock = 256;

Status check_construction(std::size_t n, std::size_t dim, double dt) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    IntegrationConfig config;
    config.dt = dt;
    QOR_TRY(config.validate());
    std::size_t size = 0;
    if (__builtin_mul_overflow(n, dim, &size))
        return QorError::invalid_dimension("n*dim = " + std::to_string(n) + "*" + std::to_string(dim) +
                                           " does not fit in memory");
    return ok_status();
}

QorError length_error(std::size_t n, std::size_t dim, std::size_t pos, std::size_t phases, std::size_t omegas) {
    return QorError::invalid_dimension("expected pos=" + std::to_string(n * dim) + ", phases=" + std::to_string(n) +
                                       ", omegas=" + std::to_string(n) + "; got pos=" + std::to_string(pos) +
                                       ", phases=" + std::to_string(phases) + ", omegas=" + std::to_string(omegas));
}

}  // namespace

Result<SwarmalatorStepper> SwarmalatorStepper::create(std::size_t n, std::size_t dim, double dt) {
    QOR_TRY(check_construction(n, dim, dt));
    const std::size_t size = n * dim;
    check_allocation<double>({size, 5});  // two n*dim buffers and three of n
    SwarmalatorStepper s;
    s.n_ = n;
    s.dim_ = dim;
    s.dt_ = dt;
    s.sin_.assign(n, 0.0);
    s.cos_.assign(n, 0.0);
    s.velocity_.assign(size, 0.0);
    s.rate_.assign(n, 0.0);
    s.coords_.assign(size, 0.0);
    return s;
}

OrderParameter SwarmalatorStepper::order_parameter() const noexcept {
    double sum_c = 0.0, sum_s = 0.0;
    for (std::size_t i = 0; i < n_; ++i) {
        sum_c += cos_[i];
        sum_s += sin_[i];
    }
    return order_parameter_from_sums(sum_c, sum_s, n_);
}

Status SwarmalatorStepper::step(std::span<double> pos, std::span<double> phases, std::span<const double> omegas,
                                double a, double b, double j, double k) {
    const std::size_t n = n_;
    const std::size_t dim = dim_;
    if (pos.size() != n * dim || phases.size() != n || omegas.size() != n)
        return length_error(n, dim, pos.size(), phases.size(), omegas.size());
    if (!simd::all_finite(pos) || !simd::all_finite(phases) || !simd::all_finite(omegas) || !std::isfinite(a) ||
        !std::isfinite(b) || !std::isfinite(j) || !std::isfinite(k))
        return QorError::integration_diverged("swarmalator inputs contain NaN/Inf");
    // Without coordinates there is no distance to soften: the model is not
    // defined, and nothing is moved.
    if (dim == 0) return QorError::invalid_dimension("dim must be > 0 to step");

    double* sn = sin_.data();
    double* cs = cos_.data();
    // Separate loops: one loop with both would become scalar sincos calls.
    vmath::sin_n(phases.data(), sn, n);
    vmath::cos_n(phases.data(), cs, n);
    // Component-major coordinates: the loops over partners read each
    // component contiguously.
    double* xs = coords_.data();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t d = 0; d < dim; ++d) xs[d * n + i] = pos[i * dim + d];

    double* vel = velocity_.data();
    double* rate = rate_.data();
    const double* om = omegas.data();
    const double inv_n = 1.0 / static_cast<double>(n);
    const double coupling = k;
    parallel::for_chunks(n, kAgentChunk, kParallelAgents, [=](std::size_t begin, std::size_t end) {
        alignas(64) double q[kBlock];
        alignas(64) double attract[kBlock];
        alignas(64) double repel[kBlock];
        for (std::size_t i = begin; i < end; ++i) {
            double* v = vel + i * dim;
            for (std::size_t d = 0; d < dim; ++d) v[d] = 0.0;
            const double si = sn[i];
            const double ci = cs[i];
            double phase_sum = 0.0;
            // Partners [j0, j1), j1 - j0 <= kBlock, never containing i.
            auto partners = [&](std::size_t j0, std::size_t j1) {
                const std::size_t m = j1 - j0;
                for (std::size_t t = 0; t < m; ++t) q[t] = 0.0;
                for (std::size_t d = 0; d < dim; ++d) {
                    const double* xd = xs + d * n + j0;
                    const double xi = xs[d * n + i];
#pragma omp simd
                    for (std::size_t t = 0; t < m; ++t) {
                        const double delta = xd[t] - xi;
                        q[t] += delta * delta;
                    }
                }
                const double* sj = sn + j0;
                const double* cj = cs + j0;
                double ps = 0.0;
#pragma omp simd reduction(+ : ps)
                for (std::size_t t = 0; t < m; ++t) {
                    const double qq = q[t] + kSwarmalatorSoftening;
                    const double s = 1.0 / std::sqrt(qq);
                    const double c = si * sj[t] + ci * cj[t];  // cos(theta_j - theta_i)
                    attract[t] = (c * j + a) * s;
                    repel[t] = b / qq;
                    ps += s * coupling * inv_n * (sj[t] * ci - cj[t] * si);
                }
                phase_sum += ps;
                for (std::size_t d = 0; d < dim; ++d) {
                    const double* xd = xs + d * n + j0;
                    const double xi = xs[d * n + i];
                    double acc = 0.0;
#pragma omp simd reduction(+ : acc)
                    for (std::size_t t = 0; t < m; ++t) {
                        const double delta = xd[t] - xi;
                        acc += attract[t] * delta - delta * repel[t];
                    }
                    v[d] += acc;
                }
            };
            for (std::size_t j0 = 0; j0 < i; j0 += kBlock) partners(j0, std::min(i, j0 + kBlock));
            for (std::size_t j0 = i + 1; j0 < n; j0 += kBlock) partners(j0, std::min(n, j0 + kBlock));
            rate[i] = om[i] + phase_sum;
        }
    });

    // The velocity carries its 1/n here, the phase sum carried it inside.
    const double dt = dt_;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t d = 0; d < dim; ++d) pos[i * dim + d] += vel[i * dim + d] * dt * inv_n;
        phases[i] = wrap_phase(phases[i] + rate[i] * dt);
    }
    return ok_status();
}

Result<SwarmalatorRun> swarmalator_run(std::span<const double> pos_init, std::span<const double> phases_init,
                                       std::span<const double> omegas, std::size_t n, std::size_t dim, double dt,
                                       double a, double b, double j, double k, std::uint64_t n_steps) {
    QOR_TRY(check_construction(n, dim, dt));
    SwarmalatorRun out;
    out.pos.assign(pos_init.begin(), pos_init.end());
    out.phases.assign(phases_init.begin(), phases_init.end());
    if (n_steps == 0) return out;
    // The first step's length check comes before the stepper's allocations
    // sized by n and dim, so that a wrong n is reported as such and not as a
    // failed allocation.
    if (pos_init.size() != n * dim || phases_init.size() != n || omegas.size() != n)
        return length_error(n, dim, pos_init.size(), phases_init.size(), omegas.size());
    Result<SwarmalatorStepper> made = SwarmalatorStepper::create(n, dim, dt);
    if (!made) return std::move(made).error();
    SwarmalatorStepper& stepper = *made;
    interrupt::Poll poll;
    for (std::uint64_t t = 0; t < n_steps; ++t) {
        if (poll.stop()) return QorError::interrupted();
        QOR_TRY(stepper.step(out.pos, out.phases, omegas, a, b, j, k));
        if (t == 0) {
            // Reserved once the first step has accepted the sizes, so that a
            // wrong length is reported as such and not as a failed allocation.
            check_allocation<double>({static_cast<std::size_t>(n_steps), out.pos.size() + out.phases.size()});
            std::size_t pos_len = 0, phase_len = 0;
            if (n_steps > SIZE_MAX || __builtin_mul_overflow(static_cast<std::size_t>(n_steps), out.pos.size(), &pos_len) ||
                __builtin_mul_overflow(static_cast<std::size_t>(n_steps), out.phases.size(), &phase_len))
                throw OutOfMemory(0, true);
            out.pos_trajectory.reserve(pos_len);
            out.phase_trajectory.reserve(phase_len);
        }
        out.pos_trajectory.insert(out.pos_trajectory.end(), out.pos.begin(), out.pos.end());
        out.phase_trajectory.insert(out.phase_trajectory.end(), out.phases.begin(), out.phases.end());
    }
    return out;
}

}  // namespace qor
