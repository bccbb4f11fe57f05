/*
 * Builds the chain-decay coupling prior by passing straight to chain_decay, and scores its two
 * parameters with an unnormalised Gaussian log-density.
 */
#include "qor/engine/prior.hpp"

#include "qor/engine/coupling.hpp"

namespace qor {

std::vector<double> prior_distance_decay(std::size_t n, double k_base, double decay_alpha) {
    return chain_decay(n, k_base, decay_alpha);
}

double prior_log_probability(double k_base, double decay_alpha, double k_mean, double k_std, double alpha_mean,
                             double alpha_std) {
    // For example, k_base = 2, k_mean = 1 and k_std = 0.5 give zk = 2, which adds -2 to the
    // result.
    const double zk = (k_base - k_mean) / k_std;
    const double za = (decay_alpha - alpha_mean) / alpha_std;
    return -0.5 * zk * zk - 0.5 * za * za;
}

}  // namespace qor
