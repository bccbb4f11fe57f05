/*
 * Decays each off-diagonal coupling by (1 - decay), adds lr times the matching transfer entropy
 * and floors the sum at zero; the diagonal stays 0 from the zero-filled output.
 */
#include "qor/engine/te_adaptive.hpp"

#include <string>

namespace qor {

Result<std::vector<double>> te_adapt_coupling(std::span<const double> knm, std::span<const double> te,
                                              std::size_t n, double lr, double decay) {
    std::size_t nn = 0;
    // A wrapped product could pass the size check below with too few values.
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n is too large");
    if (knm.size() < nn || te.size() < nn)
        return QorError::invalid_dimension("knm and te must hold at least n*n = " + std::to_string(nn) + " values");
    std::vector<double> out(nn, 0.0);
    const double keep = 1.0 - decay;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const double v = knm[i * n + j] * keep + lr * te[i * n + j];
            // Written as a comparison that fails for NaN, so NaN becomes 0.
            out[i * n + j] = v > 0.0 ? v : 0.0;
        }
    return out;
}

}  // namespace qor
