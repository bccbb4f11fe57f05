// Adapters for sleep data: a stage code from the global synchrony level, and
// the position within the ultradian cycle.
#pragma once

#include <cstdint>
#include <span>

namespace qor {

// Stage codes 0..4 from the order parameter r (thresholds 0.7, 0.4, 0.3, 0.2,
// tested in that order with >=) and whether the network is functionally
// desynchronised. NaN r gives 0.
std::uint8_t classify_sleep_stage(double r, bool functional_desync) noexcept;

// Length of one ultradian cycle in seconds.
inline constexpr double ULTRADIAN_CYCLE_S = 5400.0;

// fmod(t_last - t_k, cycle) / cycle, where t_last is the last timestamp and k
// the last epoch with stage code 3, both within the common length of the two
// arrays; 0 when there is no such epoch.
double ultradian_phase(std::span<const double> timestamps, std::span<const std::uint8_t> stages) noexcept;

}  // namespace qor
