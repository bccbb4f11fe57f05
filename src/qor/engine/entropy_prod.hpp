// Entropy measures of phase sets: the instantaneous entropy production rate
// of the Kuramoto flow and the Shannon entropy of the phase histogram.
#pragma once

#include <cstddef>
#include <span>

namespace qor {

// dt * sum_i v_i^2 with v_i = omega_i + (alpha/N) * sum_j knm[i*N + j] *
// sin(theta_j - theta_i) (j in order, j = i included) and N = len(phases).
// 0.0 when dt <= 0 (a NaN dt gives NaN), N = 0, len(omegas) != N or
// len(knm) != N*N.
double entropy_production_rate(std::span<const double> phases, std::span<const double> omegas,
                               std::span<const double> knm, double alpha, double dt);

// Shannon entropy (nats, not normalised) of the histogram of the phases in
// n_bins equal bins over [0, 2pi). A phase is wrapped as
// fmod(fmod(theta, 2pi) + 2pi, 2pi), so a tiny negative phase lands in the
// first bin; NaN falls in bin 0. 0.0 for no bins or no phases.
double phase_entropy(std::span<const double> phases, std::size_t n_bins);

}  // namespace qor
