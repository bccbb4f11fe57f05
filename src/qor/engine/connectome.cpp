/*
 * Builds a seeded coupling matrix for n regions, split into a left half [0, n/2) and a right half
 * [n/2, n). It lays noisy distance-decaying links within each half, mirrored links across the
 * halves, and extra weight among hub regions, then makes the matrix symmetric. The generator is
 * drawn in a fixed order, left half first, which keeps a seed reproducible.
 */
#include "qor/engine/connectome.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"

namespace qor {

std::vector<double> synthetic_connectome(std::size_t n_regions, std::uint64_t seed) {
    const std::size_t n = n_regions;
    check_allocation<double>({n, n});
    std::vector<double> k(n * n, 0.0);
    if (n < 2) return k;
    // For odd n the right half gets the extra region: n = 5 gives left 0..1 and right 2..4.
    const std::size_t h = n / 2;
    Lcg rng(seed);
    // The matrix grows with the square of a plain count: its rows poll.
    interrupt::Poll poll;
    auto hemisphere = [&](std::size_t offset, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (poll.stop()) throw interrupt::Interrupted{};
            for (std::size_t j = 0; j < size; ++j) {
                if (i == j) continue;
                // u is in [0, 1), so the noise spans [-0.02, 0.02); at distance 1 the base weight
                // is about 0.370.
                const double u = static_cast<double>(rng.next_u31()) * 0x1.0p-31;
                const double dist = static_cast<double>(i > j ? i - j : j - i);
                k[(offset + i) * n + offset + j] = std::max(0.0, 0.5 * std::exp(-0.3 * dist) + 0.04 * (u - 0.5));
            }
        }
    };
    hemisphere(0, h);
    hemisphere(h, n - h);

    // Homotopic links between region k of the left and the regions around k
    // of the right hemisphere.
    const auto r = static_cast<std::ptrdiff_t>(std::min<std::size_t>(h, 3));
    for (std::size_t c = 0; c < h; ++c)
        for (std::ptrdiff_t m = -r; m <= r; ++m) {
            // Right region c links, both ways and with equal weight, to each existing left region
            // within 3 of c: 0.15 at m = 0 and about 0.091 at |m| = 1.
            const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(c) + m;
            if (t < 0 || t >= static_cast<std::ptrdiff_t>(h)) continue;
            const double w = 0.15 * std::exp(-0.5 * static_cast<double>(m < 0 ? -m : m));
            const auto col = static_cast<std::size_t>(t);
            k[(h + c) * n + col] = w;
            k[col * n + h + c] = w;
        }

    // Hubs at fixed fractions of each hemisphere, all linked to each other.
    std::vector<std::size_t> hubs;
    for (double f : {0.15, 0.45, 0.65, 0.85}) {
        // Truncation can put several fractions on one index when h is small (h = 2 lists each of
        // regions 0 to 3 twice), and each repeat adds 0.3 again in the loop below.
        const auto c = static_cast<std::size_t>(f * static_cast<double>(h));
        if (c < n) hubs.push_back(c);
        if (c + h < n) hubs.push_back(c + h);
    }
    for (std::size_t a : hubs)
        for (std::size_t b : hubs)
            if (a != b) k[a * n + b] += 0.3;

    for (std::size_t i = 0; i < n; ++i) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t j = i + 1; j < n; ++j) {
            // Averaging each pair makes the within-half noise symmetric; the max keeps every entry
            // non-negative.
            const double x = std::max(0.0, (k[i * n + j] + k[j * n + i]) * 0.5);
            k[i * n + j] = x;
            k[j * n + i] = x;
        }
    }
    for (std::size_t i = 0; i < n; ++i) k[i * n + i] = 0.0;
    return k;
}

}  // namespace qor
