/*
 * Scales a coupling matrix entry by entry with a weight that falls with the distance between the
 * oscillators' positions. Every input is checked first, in a fixed order, so the first failing
 * rule decides the error. Only then is the n*n result filled, row by row, and the first non-finite
 * weight ends the call without returning a partial matrix.
 */
#include "qor/engine/coupling/spatial_modulator.hpp"

#include <cmath>
#include <string>

#include "qor/engine/upde_schedules.hpp"

namespace qor::coupling {
namespace {

// The spatial modulator's codes of the decay laws (the moving-frame run maps
// its own codes onto the same laws).
DistanceDecay decay_of_code(std::uint32_t code) noexcept {
    // Only codes 0 to 3 arrive here, since spatial_modulate_flat rejects larger ones first, so the
    // default stands for code 0.
    switch (code) {
        case 1: return DistanceDecay::Exponential;
        case 2: return DistanceDecay::PowerLaw;
        case 3: return DistanceDecay::SoftenedInverse;
        default: return DistanceDecay::Inverse;
    }
}

// NaN fails both tests, so it is refused along with infinities and non-positive values.
bool positive_finite(double x) noexcept { return std::isfinite(x) && x > 0.0; }

}  // namespace

Result<std::vector<double>> spatial_modulate_flat(std::span<const double> knm, std::span<const double> positions,
                                                  std::size_t n, std::size_t dim, double k_base,
                                                  std::int32_t decay_form_code, double decay_exponent,
                                                  double decay_length_scale, double epsilon) {
    // Casting to unsigned turns a negative code into a value above 3 (-1 becomes 4294967295), so
    // this single test rejects negative codes too.
    const auto code = static_cast<std::uint32_t>(decay_form_code);
    if (code > 3) return QorError::invalid_config("unknown spatial decay form code " + std::to_string(decay_form_code));
    if (n == 0 || dim == 0) return QorError::invalid_dimension("n and dim must be positive");
    std::size_t nn = 0, nd = 0;
    if (__builtin_mul_overflow(n, n, &nn)) return QorError::invalid_dimension("n*n overflows");
    if (__builtin_mul_overflow(n, dim, &nd)) return QorError::invalid_dimension("n*dim overflows");
    if (knm.size() != nn || positions.size() != nd)
        return QorError::invalid_dimension("expected knm=" + std::to_string(nn) + ", positions=" + std::to_string(nd) +
                                           "; got knm=" + std::to_string(knm.size()) +
                                           ", positions=" + std::to_string(positions.size()));
    for (double x : knm)
        if (!std::isfinite(x)) return QorError::integration_diverged("spatial modulator inputs contain NaN/Inf");
    for (double x : positions)
        if (!std::isfinite(x)) return QorError::integration_diverged("spatial modulator inputs contain NaN/Inf");
    // A diagonal entry up to 1e-12 in magnitude is accepted; the result's diagonal is 0
    // regardless, since the loop skips i == j.
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(knm[i * n + i]) > 1e-12) return QorError::invalid_config("knm diagonal must be zero");
    if (!(std::isfinite(k_base) && k_base >= 0.0))
        return QorError::invalid_config("k_base must be finite and non-negative");
    if (!positive_finite(decay_exponent)) return QorError::invalid_config("decay_exponent must be finite and positive");
    if (!positive_finite(decay_length_scale))
        return QorError::invalid_config("decay_length_scale must be finite and positive");
    if (!positive_finite(epsilon)) return QorError::invalid_config("epsilon must be finite and positive");

    const DistanceDecay law = decay_of_code(code);
    std::vector<double> out(nn, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double* pi = positions.data() + i * dim;
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const double* pj = positions.data() + j * dim;
            double ss = 0.0;
            for (std::size_t c = 0; c < dim; ++c) {
                const double diff = pi[c] - pj[c];
                ss += diff * diff;
            }
            // d_ij and d_ji come from the same squared differences summed in the same order, so
            // the weight is equal both ways and a symmetric knm stays symmetric.
            const double d = std::sqrt(ss);
            double w = 0.0;
            // Points (0, 0) and (3, 4) give d = 5; with k_base = 2 and L = 5 the weights are 0.333
            // for law 0, 0.736 for law 1, and 0.5 for law 2 with p = 2.
            switch (law) {
                case DistanceDecay::Inverse: w = k_base / (d + 1.0); break;
                case DistanceDecay::Exponential: w = k_base * std::exp(-d / decay_length_scale); break;
                case DistanceDecay::PowerLaw:
                    w = std::pow(d / decay_length_scale + 1.0, -decay_exponent) * k_base;
                    break;
                case DistanceDecay::SoftenedInverse: w = k_base / std::sqrt(d * d + epsilon); break;
            }
            if (!std::isfinite(w)) return QorError::integration_diverged("spatial modulation weight diverged");
            // w is never negative, so the sign of each knm entry is kept and a zero coupling stays
            // zero.
            out[i * n + j] = w * knm[i * n + j];
        }
    }
    return out;
}

}  // namespace qor::coupling
