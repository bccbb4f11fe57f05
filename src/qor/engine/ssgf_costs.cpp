#include "qor/engine/ssgf_costs.hpp"

#include <cmath>
#include <string>

#include "qor/engine/common.hpp"
#include "qor/engine/spectral.hpp"

namespace qor {

Result<SsgfCosts> compute_ssgf_costs(std::span<const double> w, std::span<const double> phases, std::size_t n,
                                     const SsgfWeights& weights) {
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n is too large");
    if (w.size() != nn)
        return QorError::invalid_dimension("w must hold exactly n*n = " + std::to_string(nn) + " values, got " +
                                           std::to_string(w.size()));

    const double r = phases.empty() ? 0.0 : order_parameter(phases).r;
    Result<double> fiedler = fiedler_value(w, n);
    QOR_TRY(fiedler);
    const double lambda2 = *fiedler;

    double magnitude = 0.0;
    double asymmetry = 0.0;
    if (n > 0) {
        const double* a = w.data();
        double abs_sum = 0.0;
        for (std::size_t k = 0; k < nn; ++k) abs_sum += std::fabs(a[k]);
        // Each off-diagonal pair enters the Frobenius norm twice with the same
        // square, so the upper triangle is summed once and doubled (equal to
        // the full sum up to rounding, with half the reads and no strided
        // pass over the whole matrix).
        double sq = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                const double d = a[i * n + j] - a[j * n + i];
                sq += d * d;
            }
        }
        const double nd = static_cast<double>(n);
        magnitude = abs_sum / (nd * nd);
        asymmetry = std::sqrt(2.0 * sq) / nd;
    }

    SsgfCosts out;
    out.c1 = 1.0 - r;
    out.c2 = -lambda2;
    out.c3 = magnitude;
    out.c4 = asymmetry;
    out.u_total = weights.w4 * out.c4 + (weights.w3 * out.c3 + (weights.w1 * (1.0 - r) - weights.w2 * lambda2));
    return out;
}

}  // namespace qor
