/*
 * Maps an order parameter to a stage code by fixed thresholds, and measures the time since the
 * last stage-3 epoch as a fraction of the ultradian cycle.
 */
#include "qor/engine/sleep.hpp"

#include <algorithm>
#include <cmath>

namespace qor {

std::uint8_t classify_sleep_stage(double r, bool functional_desync) noexcept {
    // Every comparison with NaN is false, so NaN falls through to 0.
    if (r >= 0.7) return 3;
    if (r >= 0.4) return 2;
    if (r >= 0.3) return functional_desync ? 4 : 1;
    if (r >= 0.2 && functional_desync) return 4;
    return 0;
}

double ultradian_phase(std::span<const double> timestamps, std::span<const std::uint8_t> stages) noexcept {
    const std::size_t m = std::min(timestamps.size(), stages.size());
    // Scans backwards, so the latest stage-3 epoch wins; for example, 7200 s elapsed gives 1800 /
    // 5400 = 0.333.
    for (std::size_t k = m; k-- > 0;) {
        if (stages[k] == 3) return std::fmod(timestamps[m - 1] - timestamps[k], ULTRADIAN_CYCLE_S) / ULTRADIAN_CYCLE_S;
    }
    return 0.0;
}

}  // namespace qor
