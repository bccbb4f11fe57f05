#include "qor/oscillators/quality.hpp"

#include <cmath>
#include <cstddef>

namespace qor {

std::vector<double> transition_qualities(std::span<const std::int64_t> state_indices, std::uint64_t n_states,
                                         double initial_quality) {
    const std::size_t m = state_indices.size();
    if (m == 0) return {};
    std::vector<double> out(m);
    out[0] = initial_quality;
    const std::int64_t* s = state_indices.data();
    double* o = out.data();
    // The same cases as transition_quality, written as selects so that the
    // loop vectorises: steps of 0 and 1 alternate unpredictably in real
    // state sequences, and a branch per element would mispredict half the
    // time. The formula lane is computed for every step and discarded for
    // the small ones (k - 1 wraps for k = 0, harmlessly).
    if (n_states == 0) {
#pragma omp simd
        for (std::size_t i = 1; i < m; ++i) {
            const auto a = static_cast<std::uint64_t>(s[i]);
            const auto b = static_cast<std::uint64_t>(s[i - 1]);
            const std::uint64_t step = s[i] >= s[i - 1] ? a - b : b - a;
            o[i] = step == 0 ? 0.2 : step == 1 ? 1.0 : 0.1;
        }
        return out;
    }
    const double nd = static_cast<double>(n_states);
#pragma omp simd
    for (std::size_t i = 1; i < m; ++i) {
        // The exact distance of two signed indices always fits in 64 unsigned bits.
        const auto a = static_cast<std::uint64_t>(s[i]);
        const auto b = static_cast<std::uint64_t>(s[i - 1]);
        const std::uint64_t step = s[i] >= s[i - 1] ? a - b : b - a;
        const double far = std::max(0.1, 1.0 - static_cast<double>(step - 1) / nd);
        o[i] = step == 0 ? 0.2 : step == 1 ? 1.0 : far;
    }
    return out;
}

double PhaseQualityScorer::score(std::span<const double> qualities, std::span<const double> amplitudes) const {
    if (!std::isfinite(collapse_threshold) || !std::isfinite(min_quality)) return 0.0;
    if (qualities.empty() || amplitudes.empty()) return 0.0;
    const std::size_t n = std::min(qualities.size(), amplitudes.size());
    auto usable = [&](std::size_t i) { return std::isfinite(qualities[i]) && std::isfinite(amplitudes[i]); };

    double weighted = 0.0;
    double weights = 0.0;
    double largest = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (!usable(i)) continue;
        const double w = std::max(amplitudes[i], 1e-12);
        weighted += std::clamp(qualities[i], 0.0, 1.0) * w;
        weights += w;
        largest = std::max(largest, w);
        any = true;
    }
    if (!any) return 0.0;
    if (std::isinf(weights)) {
        // Amplitudes near the top of the double range overflow the sum of
        // weights (and the mean would come out as 0 or NaN); the mean does not
        // change when every weight is divided by the largest one.
        weighted = 0.0;
        weights = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!usable(i)) continue;
            const double w = std::max(amplitudes[i], 1e-12) / largest;
            weighted += std::clamp(qualities[i], 0.0, 1.0) * w;
            weights += w;
        }
    }
    return weighted / weights;
}

bool PhaseQualityScorer::is_collapsed(std::span<const double> qualities) const {
    if (!std::isfinite(collapse_threshold) || qualities.empty()) return true;
    std::size_t bad = 0;
    for (const double q : qualities)
        if (!std::isfinite(q) || q < collapse_threshold) ++bad;
    return bad > qualities.size() / 2;
}

std::vector<double> PhaseQualityScorer::downweight_mask(std::span<const double> qualities) const {
    std::vector<double> out(qualities.size(), 0.0);
    if (!std::isfinite(min_quality)) return out;
    for (std::size_t i = 0; i < qualities.size(); ++i) {
        const double q = qualities[i];
        if (std::isfinite(q) && q >= min_quality) out[i] = std::clamp(q, 0.0, 1.0);
    }
    return out;
}

}  // namespace qor
