#include "qor/engine/entropy_prod.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qor/engine/common.hpp"
#include "qor/engine/saturate.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {

double entropy_production_rate(std::span<const double> phases, std::span<const double> omegas,
                               std::span<const double> knm, double alpha, double dt) {
    const std::size_t n = phases.size();
    // "<= 0" so that a NaN dt passes and propagates; the size test avoids
    // forming N*N, which could overflow.
    if (dt <= 0.0 || n == 0 || omegas.size() != n || knm.size() % n != 0 || knm.size() / n != n) return 0.0;
    const double k = alpha / static_cast<double>(n);
    std::vector<double> sines(n);
    double* __restrict sn = sines.data();
    const double* theta = phases.data();
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = theta[i];
#pragma omp simd
        for (std::size_t j = 0; j < n; ++j) sn[j] = std::sin(theta[j] - ti);
        const double* row = knm.data() + i * n;
        double coupling = 0.0;
        for (std::size_t j = 0; j < n; ++j) coupling += row[j] * sn[j];
        const double v = omegas[i] + k * coupling;
        total += v * v;
    }
    return dt * total;
}

double phase_entropy(std::span<const double> phases, std::size_t n_bins) {
    const std::size_t n = phases.size();
    if (n_bins == 0 || n == 0) return 0.0;
    const double width = TWO_PI / static_cast<double>(n_bins);
    std::vector<std::uint64_t> bins(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double wrapped = fmod_two_pi(fmod_two_pi(phases[k]) + TWO_PI);
        bins[k] = std::min<std::uint64_t>(saturating_u64(wrapped / width), n_bins - 1);
    }
    const double total = static_cast<double>(n);
    double h = 0.0;
    auto add = [&](std::uint64_t count) {
        const double p = static_cast<double>(count) / total;
        h -= p * std::log(p);
    };
    if (n_bins <= n) {
        std::vector<std::uint64_t> counts(n_bins, 0);
        for (const std::uint64_t b : bins) ++counts[b];
        for (const std::uint64_t c : counts)
            if (c != 0) add(c);
    } else {
        // More bins than phases: only occupied bins contribute, so count runs
        // of the sorted bin indices (ascending, as the bins would be visited)
        // instead of allocating a counter per bin.
        std::sort(bins.begin(), bins.end());
        for (std::size_t k = 0; k < n;) {
            std::size_t e = k + 1;
            while (e < n && bins[e] == bins[k]) ++e;
            add(e - k);
            k = e;
        }
    }
    return h;
}

}  // namespace qor
