#include "qor/engine/thermo.hpp"

#include <algorithm>
#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/vmath.hpp"

namespace qor {

double boltzmann_weight(double u_total, double temperature) noexcept {
    if (temperature <= 0.0) return u_total <= 0.0 ? 1.0 : 0.0;
    double x = -u_total / temperature;
    // exp stays finite and non-zero in this range.
    if (x < -700.0) x = -700.0;
    if (x > 700.0) x = 700.0;
    return std::exp(x);
}

double effective_temperature(std::span<const double> costs) noexcept {
    const std::size_t m = costs.size();
    if (m <= 1) return 0.0;
    double sum = 0.0;
    for (const double c : costs) sum += c;
    const double mean = sum / static_cast<double>(m);
    double sq = 0.0;
    for (const double c : costs) sq += (c - mean) * (c - mean);
    const double variance = sq / static_cast<double>(m - 1);
    if (std::fabs(mean) < 1e-30) return 0.0;
    return variance / (2.0 * std::fabs(mean));
}

namespace {

// The generator advanced `steps` times at once is again an affine map
// s -> a*s + c (mod 2^64); with it, eight interleaved lanes produce the
// generator's own sequence without waiting on one another.
struct AffineStep {
    std::uint64_t a = 1;
    std::uint64_t c = 0;
};

AffineStep lcg_power(unsigned steps) {
    AffineStep total;
    for (unsigned k = 0; k < steps; ++k) {
        // Apply one more generator step after `total`.
        Lcg one(total.c);
        total.c = one.advance();
        total.a *= 6364136223846793005ULL;
    }
    return total;
}

constexpr unsigned LANES = 8;
// Pairs per block; the uniform draws and their transforms stay in L1.
constexpr std::size_t BLOCK_PAIRS = 256;

}  // namespace

std::vector<double> add_langevin_noise(std::span<const double> z, double temperature, double dt,
                                       std::uint64_t seed) {
    std::vector<double> out(z.begin(), z.end());
    if (temperature <= 0.0 || dt <= 0.0) return out;
    const double sigma = std::sqrt(temperature * 2.0 * dt);
    const std::size_t m = z.size();
    const std::size_t n_pairs = (m + 1) / 2;

    const AffineStep jump = lcg_power(LANES);
    // lanes[l] holds the state after step (next + l + 1) of the generator.
    alignas(64) std::uint64_t lanes[LANES];
    {
        Lcg g(seed);
        for (unsigned l = 0; l < LANES; ++l) lanes[l] = g.advance();
    }

    alignas(64) std::uint64_t states[2 * BLOCK_PAIRS];
    alignas(64) double u1[BLOCK_PAIRS], u2[BLOCK_PAIRS], radius[BLOCK_PAIRS], angle[BLOCK_PAIRS];
    alignas(64) double cosines[BLOCK_PAIRS], sines[BLOCK_PAIRS];
    double* o = out.data();

    for (std::size_t first = 0; first < n_pairs; first += BLOCK_PAIRS) {
        const std::size_t pairs = std::min(BLOCK_PAIRS, n_pairs - first);
        // Whole groups of eight states; a partial last group only wastes draws
        // that nothing reads.
        const std::size_t groups = (2 * pairs + LANES - 1) / LANES;
        for (std::size_t g = 0; g < groups; ++g) {
#pragma omp simd
            for (unsigned l = 0; l < LANES; ++l) {
                states[g * LANES + l] = lanes[l];
                lanes[l] = lanes[l] * jump.a + jump.c;
            }
        }
        // Top 53 bits of each state, scaled to [0, 1); exact in a double.
#pragma omp simd
        for (std::size_t k = 0; k < pairs; ++k) {
            u1[k] = static_cast<double>(static_cast<std::int64_t>(states[2 * k] >> 11)) * 0x1.0p-53;
            u2[k] = static_cast<double>(static_cast<std::int64_t>(states[2 * k + 1] >> 11)) * 0x1.0p-53;
        }
#pragma omp simd
        for (std::size_t k = 0; k < pairs; ++k) radius[k] = std::sqrt(-2.0 * std::log(std::max(u1[k], 1e-30)));
#pragma omp simd
        for (std::size_t k = 0; k < pairs; ++k) angle[k] = TWO_PI * u2[k];
        // Separate loops keep the compiler from fusing them into scalar sincos.
        vmath::cos_n(angle, cosines, pairs);
        vmath::sin_n(angle, sines, pairs);

        double* dst = o + 2 * first;
        const std::size_t full = (2 * (first + pairs) <= m) ? pairs : pairs - 1;
#pragma omp simd
        for (std::size_t k = 0; k < full; ++k) {
            dst[2 * k] += cosines[k] * radius[k] * sigma;
            dst[2 * k + 1] += sines[k] * radius[k] * sigma;
        }
        // An odd length ends with a lone position: its sine output is dropped.
        if (full < pairs) dst[2 * full] += cosines[full] * radius[full] * sigma;
    }
    return out;
}

}  // namespace qor
