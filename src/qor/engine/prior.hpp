// Priors over the chain-decay coupling's two parameters.
#pragma once

#include <cstddef>
#include <vector>

namespace qor {

// The chain decay law k_base exp(-decay_alpha |i - j|) off the diagonal,
// without checks (n*n bounded by the caller).
std::vector<double> prior_distance_decay(std::size_t n, double k_base, double decay_alpha);

// Log-density of independent Gaussians over k_base and decay_alpha without
// the normalising constants: -z_k^2/2 - z_alpha^2/2.
double prior_log_probability(double k_base, double decay_alpha, double k_mean, double k_std, double alpha_mean,
                             double alpha_std);

}  // namespace qor
