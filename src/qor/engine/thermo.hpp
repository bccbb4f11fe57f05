// Treating a cost as an energy: Boltzmann acceptance weights, an effective
// temperature from the spread of sampled costs, and seeded Langevin noise.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// exp(-u_total / temperature) with the exponent clamped to [-700, 700]; the
// zero-temperature limit (1 for u_total <= 0, else 0) when temperature <= 0.
// NaN temperature gives NaN.
double boltzmann_weight(double u_total, double temperature) noexcept;

// Sample variance of the costs over twice the magnitude of their mean; 0 for
// fewer than two costs or a mean of magnitude below 1e-30.
double effective_temperature(std::span<const double> costs) noexcept;

// z plus Gaussian noise of standard deviation sqrt(2 * temperature * dt),
// drawn by Box-Muller from the shared generator seeded with `seed` itself:
// position pairs (0, 1), (2, 3), ... take the cosine and sine outputs of one
// pair of uniform draws (two generator steps per pair, also for a lone last
// position). An unchanged copy when temperature <= 0 or dt <= 0.
std::vector<double> add_langevin_noise(std::span<const double> z, double temperature, double dt,
                                       std::uint64_t seed);

}  // namespace qor
