#include "qor/engine/dimension.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/parallel.hpp"

namespace qor {
namespace {

// Distances formed per pass before they are counted against the radii.
constexpr std::size_t distance_block = 512;
// Up to this many radii each distance is compared with every radius (SIMD
// compare-and-add); beyond, it is placed among the sorted radii by binary
// search, which costs the same whatever the number of radii.
constexpr std::size_t direct_max_radii = 32;
// Points per task of the all-pairs loop (at least), and the most tasks.
constexpr std::size_t points_per_task = 32;
constexpr std::size_t max_tasks = 512;

// Counts, per radius, of distances strictly below it. Every distance is
// recorded once; the integer counts do not depend on the order in which
// the distances arrive, so partial counts of parallel tasks add up to the
// same totals for any number of workers.
class RadiusCounter {
public:
    explicit RadiusCounter(std::span<const double> eps) : eps_(eps), counts_(eps.size(), 0) {
        if (eps.size() > direct_max_radii) {
            // NaN radii count nothing and are left out of the search.
            for (std::size_t j = 0; j < eps.size(); ++j)
                if (!std::isnan(eps[j])) order_.push_back(j);
            std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return eps[a] < eps[b]; });
            for (std::size_t j : order_) sorted_.push_back(eps[j]);
            below_.assign(sorted_.size() + 1, 0);
        }
    }

    void add(const double* dist, std::size_t n) {
        if (order_.empty() && eps_.size() > direct_max_radii) return;  // only NaN radii
        if (eps_.size() <= direct_max_radii) {
            // Four radii per pass: each distance is loaded once for four
            // compare-and-add lanes.
            std::size_t j = 0;
            for (; j + 4 <= eps_.size(); j += 4) {
                const double r0 = eps_[j], r1 = eps_[j + 1], r2 = eps_[j + 2], r3 = eps_[j + 3];
                std::uint64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
#pragma omp simd reduction(+ : c0, c1, c2, c3)
                for (std::size_t i = 0; i < n; ++i) {
                    const double x = dist[i];
                    c0 += x < r0 ? 1 : 0;
                    c1 += x < r1 ? 1 : 0;
                    c2 += x < r2 ? 1 : 0;
                    c3 += x < r3 ? 1 : 0;
                }
                counts_[j] += c0;
                counts_[j + 1] += c1;
                counts_[j + 2] += c2;
                counts_[j + 3] += c3;
            }
            for (; j < eps_.size(); ++j) {
                const double r = eps_[j];
                std::uint64_t c = 0;
#pragma omp simd reduction(+ : c)
                for (std::size_t i = 0; i < n; ++i) c += dist[i] < r ? 1 : 0;
                counts_[j] += c;
            }
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Radii above the distance: from the first one greater than it
            // (a NaN distance is below none of them).
            const double x = dist[i];
            const std::size_t pos =
                std::isnan(x) ? sorted_.size()
                              : static_cast<std::size_t>(std::upper_bound(sorted_.begin(), sorted_.end(), x) -
                                                         sorted_.begin());
            ++below_[pos];
        }
    }

    void merge(const RadiusCounter& other) {
        for (std::size_t j = 0; j < counts_.size(); ++j) counts_[j] += other.counts_[j];
        for (std::size_t j = 0; j < below_.size(); ++j) below_[j] += other.below_[j];
    }

    // The counts in the order of the radii.
    std::vector<std::uint64_t> totals() const {
        std::vector<std::uint64_t> out = counts_;
        if (eps_.size() > direct_max_radii) {
            std::uint64_t run = 0;
            for (std::size_t s = 0; s < sorted_.size(); ++s) {
                run += below_[s];
                out[order_[s]] = run;
            }
        }
        return out;
    }

private:
    std::span<const double> eps_;
    std::vector<std::uint64_t> counts_;
    std::vector<std::size_t> order_;
    std::vector<double> sorted_;
    std::vector<std::uint64_t> below_;  // below_[s]: distances placed before sorted radius s
};

std::vector<double> fractions(const std::vector<std::uint64_t>& counts, std::uint64_t total) {
    std::vector<double> out(counts.size());
    for (std::size_t j = 0; j < counts.size(); ++j)
        out[j] = static_cast<double>(counts[j]) / static_cast<double>(total);
    return out;
}

}  // namespace

Result<std::vector<double>> correlation_integral(std::span<const double> trajectory, std::size_t t, std::size_t d,
                                                 std::span<const double> epsilons, std::uint64_t max_pairs,
                                                 std::uint64_t seed, std::size_t workers) {
    std::size_t td = 0;
    if (__builtin_mul_overflow(t, d, &td) || trajectory.size() != td)
        return QorError::invalid_dimension("trajectory does not hold t*d values");
    if (workers == 0) return QorError::invalid_dimension("workers must be > 0");
    const std::size_t k_radii = epsilons.size();
    if (t <= 1) return std::vector<double>(k_radii, 0.0);

    const unsigned __int128 all_pairs = static_cast<unsigned __int128>(t) * (t - 1) / 2;
    const bool sample = static_cast<unsigned __int128>(max_pairs) < all_pairs;
    const std::uint64_t per_task = max_pairs / workers;
    const std::uint64_t total = sample ? per_task * workers : static_cast<std::uint64_t>(all_pairs);

    if (d == 0) {
        // Every distance is 0: below every positive radius, whichever
        // pairs are drawn.
        std::vector<std::uint64_t> counts(k_radii);
        for (std::size_t j = 0; j < k_radii; ++j) counts[j] = 0.0 < epsilons[j] ? total : 0;
        return fractions(counts, total);
    }

    const double* x = trajectory.data();
    RadiusCounter result(epsilons);
    if (sample) {
        std::vector<RadiusCounter> parts(workers, RadiusCounter(epsilons));
        const bool completed = parallel::for_chunks_polled(workers, 1, 0, [&](std::size_t k, std::size_t) {
            Lcg rng((static_cast<std::uint64_t>(k) * 11400714819323198485ULL) ^ seed);
            double dist[distance_block];
            std::size_t filled = 0;
            interrupt::Poll poll;
            for (std::uint64_t s = 0; s < per_task; ++s) {
                if (poll.stop()) return;  // a cut task's counts are never read
                std::uint64_t i = 0, j = 0;
                do {
                    i = rng.next_u31();
                    j = rng.next_u31();
                    if (i >= t) i %= t;
                    if (j >= t) j %= t;
                } while (i == j);
                double acc = 0.0;
                for (std::size_t c = 0; c < d; ++c) {
                    const double diff = x[i * d + c] - x[j * d + c];
                    acc += diff * diff;
                }
                dist[filled++] = std::sqrt(acc);
                if (filled == distance_block) {
                    parts[k].add(dist, filled);
                    filled = 0;
                }
            }
            parts[k].add(dist, filled);
        });
        if (!completed) return QorError::interrupted();
        for (const RadiusCounter& p : parts) result.merge(p);
        return fractions(result.totals(), total);
    }

    // All pairs: point a against the points after it. Component-major copy,
    // so that one point's distances to a run of points use contiguous values.
    std::vector<double> cols(t * d);
    for (std::size_t i = 0; i < t; ++i)
        for (std::size_t c = 0; c < d; ++c) cols[c * t + i] = x[i * d + c];
    // One counter per task; long trajectories get longer tasks so that the
    // counters (one count per radius each) stay few.
    const std::size_t chunk = std::max(points_per_task, (t + max_tasks - 1) / max_tasks);
    const std::size_t n_tasks = (t + chunk - 1) / chunk;
    std::vector<RadiusCounter> parts(n_tasks, RadiusCounter(epsilons));
    const bool completed = parallel::for_chunks_polled(t, chunk, 2 * points_per_task, [&](std::size_t a0, std::size_t a1) {
        RadiusCounter& part = parts[a0 / chunk];
        alignas(64) double dist[distance_block];
        // Long trajectories make long tasks (one point's pairs each step).
        interrupt::Poll poll;
        for (std::size_t a = a0; a < a1; ++a) {
            if (poll.stop()) return;
            for (std::size_t b0 = a + 1; b0 < t; b0 += distance_block) {
                const std::size_t len = std::min(distance_block, t - b0);
#pragma omp simd
                for (std::size_t b = 0; b < len; ++b) dist[b] = 0.0;
                for (std::size_t c = 0; c < d; ++c) {
                    const double p = cols[c * t + a];
                    const double* __restrict q = cols.data() + c * t + b0;
#pragma omp simd
                    for (std::size_t b = 0; b < len; ++b) {
                        const double diff = p - q[b];
                        dist[b] += diff * diff;
                    }
                }
#pragma omp simd
                for (std::size_t b = 0; b < len; ++b) dist[b] = std::sqrt(dist[b]);
                part.add(dist, len);
            }
        }
    });
    if (!completed) return QorError::interrupted();
    for (const RadiusCounter& p : parts) result.merge(p);
    return fractions(result.totals(), total);
}

}  // namespace qor
