/*
 * Builds, cleans and rescales flat row-major n*n coupling matrices. build_coupling validates its
 * inputs and bounds memory before chain_decay does the work. project_knm turns any finite matrix
 * into a symmetric non-negative one with a zero diagonal, and reduce_coupling scales every entry.
 */
#include "qor/engine/coupling.hpp"

#include <cmath>
#include <string>

#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"
#include "qor/types/format.hpp"

namespace qor {

std::vector<double> chain_decay(std::size_t n, double k, double a) {
    // The n*n size is checked against memory before the vector exists; each row then polls, so a
    // large n can be stopped.
    check_allocation<double>({n, n});
    std::vector<double> out(n * n, 0.0);
    interrupt::Poll poll;  // n*n exponentials from a plain count
    for (std::size_t i = 0; i < n; ++i) {
        if (poll.stop()) throw interrupt::Interrupted{};
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const double dist = static_cast<double>(i > j ? i - j : j - i);
            // k = 1 and a = 0.5 give 0.607 for neighbours and 0.368 two apart; a = 0 gives k
            // everywhere off the diagonal.
            out[i * n + j] = k * std::exp(-a * dist);
        }
    }
    return out;
}

Result<CouplingBuild> build_coupling(std::size_t n, double base_strength, double decay_alpha) {
    if (n == 0) return QorError::invalid_dimension("n must be > 0");
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(std::isfinite(base_strength) && base_strength >= 0.0))
        return QorError::invalid_config("base_strength must be finite and non-negative, got " + fmt_num(base_strength));
    if (!(std::isfinite(decay_alpha) && decay_alpha >= 0.0))
        return QorError::invalid_config("decay_alpha must be non-negative finite, got " + fmt_num(decay_alpha));
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n overflows for the coupling matrix");
    // Room for both matrices, 2*n*n doubles, is checked once here, before chain_decay allocates
    // the first of them.
    check_allocation<double>({nn, 2});  // the couplings and the lags
    CouplingBuild out;
    out.knm = chain_decay(n, base_strength, decay_alpha);
    out.alpha.assign(nn, 0.0);
    out.n = n;
    return out;
}

Result<std::vector<double>> project_knm(std::span<const double> knm, std::size_t n) {
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n overflows for Knm");
    // The size must equal n*n exactly, so n = 0 accepts only an empty span and returns an empty
    // matrix.
    if (knm.size() != nn)
        return QorError::invalid_dimension("expected " + std::to_string(nn) + "=" + std::to_string(n) + "*" +
                                           std::to_string(n) + ", got " + std::to_string(knm.size()));
    for (double x : knm)
        if (!std::isfinite(x)) return QorError::integration_diverged("Knm must contain only finite values");
    std::vector<double> out(knm.begin(), knm.end());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            // The mean is taken before negatives are clamped: a pair (3, -1) becomes 1 and 1,
            // while (1, -3) becomes -1 and then 0.
            const double x = (out[i * n + j] + out[j * n + i]) * 0.5;
            out[i * n + j] = x;
            out[j * n + i] = x;
        }
    for (double& x : out)
        if (x < 0.0) x = 0.0;
    for (std::size_t i = 0; i < n; ++i) out[i * n + i] = 0.0;
    return out;
}

std::vector<double> reduce_coupling(std::span<const double> knm, double reduction_factor) {
    // No range check: a factor of 0.25 keeps 75 percent, 1 gives zeros, and a factor above 1 flips
    // the signs.
    const double f = 1.0 - reduction_factor;
    std::vector<double> out(knm.size());
    for (std::size_t i = 0; i < knm.size(); ++i) out[i] = knm[i] * f;
    return out;
}

}  // namespace qor
