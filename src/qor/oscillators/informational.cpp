#include "qor/oscillators/informational.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "qor/engine/common.hpp"

namespace qor {

EventState event_phase(std::span<const double> timestamps) {
    const std::size_t m = timestamps.size();
    if (m <= 1) return {};
    for (const double t : timestamps)
        if (!std::isfinite(t)) return {};

    const std::size_t k = m - 1;
    std::vector<double> intervals(k);
    for (std::size_t i = 0; i < k; ++i) {
        const double d = timestamps[i + 1] - timestamps[i];
        if (!(std::isfinite(d) && d > 0.0)) return {};
        intervals[i] = d;
    }

    std::vector<double> rates(k);
    for (std::size_t i = 0; i < k; ++i) rates[i] = 1.0 / intervals[i];
    // Median of the rates; they are all positive and ordered (no NaN), so
    // the selection is well defined.
    const std::size_t h = k / 2;
    const auto mid = rates.begin() + static_cast<std::ptrdiff_t>(h);
    std::nth_element(rates.begin(), mid, rates.end());
    const double rate = k % 2 == 1 ? *mid : (*std::max_element(rates.begin(), mid) + *mid) / 2.0;

    const double span = timestamps[m - 1] - timestamps[0];
    const double omega = TWO_PI * rate;
    const double accumulated = omega / TWO_PI * TWO_PI * span;

    double interval_sum = 0.0;
    for (const double d : intervals) interval_sum += d;
    const double kd = static_cast<double>(k);
    const double mean = interval_sum / kd;

    // Finite, strictly increasing times can still leave the range of doubles:
    // a subnormal interval has an infinite rate, and times near opposite ends
    // of the range have an infinite span and interval sum. Such a stream has
    // no finite summary; it is degenerate like the cases above.
    if (!std::isfinite(omega) || !std::isfinite(accumulated) || !std::isfinite(mean)) return {};

    double squares = 0.0;
    for (const double d : intervals) {
        const double e = d - mean;
        squares += e * e;
    }
    const double variation = std::sqrt(squares / kd) / mean;

    EventState out;
    out.omega = omega;
    out.phase = wrap_phase(accumulated);
    out.quality = std::clamp(1.0 / (1.0 + variation), 0.0, 1.0);
    return out;
}

}  // namespace qor
