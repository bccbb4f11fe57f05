#include "qor/engine/basin_stability.hpp"

#include <algorithm>

#include "qor/engine/bifurcation.hpp"
#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/parallel.hpp"

namespace qor {
namespace {

// Start phases drawn per batch: the draws stay strictly sequential (sample s
// owns draws s*n + 1 ... s*n + n) while the batch's measurements run in
// parallel, and memory stays bounded however many samples are asked for.
constexpr std::size_t kBatchValues = std::size_t{1} << 16;

}  // namespace

BasinStability basin_stability(std::span<const double> omegas, std::span<const double> knm,
                               std::span<const double> alpha, std::size_t n, double dt, std::uint64_t n_transient,
                               std::uint64_t n_measure, std::uint64_t n_samples, double r_threshold,
                               std::uint64_t seed) {
    check_allocation<double>({static_cast<std::size_t>(n_samples)});
    BasinStability out{0.0, std::vector<double>(static_cast<std::size_t>(n_samples)), 0};
    const std::size_t samples = out.r_values.size();
    if (samples == 0) return out;

    const KuramotoCoupling coupling(knm, alpha, n, 1.0);
    Lcg rng(seed);
    const std::size_t batch = std::max<std::size_t>(1, kBatchValues / std::max<std::size_t>(n, 1));
    std::vector<double> starts(std::min(batch, samples) * n);
    for (std::size_t first = 0; first < samples; first += batch) {
        const std::size_t count = std::min(batch, samples - first);
        for (std::size_t k = 0; k < count * n; ++k)
            starts[k] = static_cast<double>(rng.next_u31()) * 0x1.0p-31 * TWO_PI;
        // One sample at a time per worker, so that a worker that loses its
        // core to another process does not hold up the batch.
        const bool completed = parallel::for_chunks_polled(count, 1, 2, [&](std::size_t begin, std::size_t end) {
            for (std::size_t s = begin; s < end; ++s)
                out.r_values[first + s] = coupling.steady_state_r(
                    std::span<const double>(starts).subspan(s * n, n), omegas, dt, n_transient, n_measure);
        });
        if (!completed) throw interrupt::Interrupted{};
    }
    for (const double r : out.r_values)
        if (r >= r_threshold) ++out.count;
    out.fraction = static_cast<double>(out.count) / static_cast<double>(samples);
    return out;
}

}  // namespace qor
