// Balance of an excitatory and an inhibitory population's row strengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// Row-strength means of the two populations, their ratio and the four block
// means. Indices outside [0, n) are ignored; duplicates count repeatedly.
struct EIBalance {
    double ratio = 1.0;
    double e_mean = 0.0;
    double i_mean = 0.0;
    bool is_balanced = false;
    double ee = 0.0, ei = 0.0, ie = 0.0, ii = 0.0;
};

// The caller guarantees n*n values in knm whenever a listed index is valid.
// Throws interrupt::Interrupted when the call is interrupted.
EIBalance compute_ei_balance(std::span<const double> knm, std::size_t n, std::span<const std::int64_t> excitatory,
                             std::span<const std::int64_t> inhibitory);

// A copy of knm whose inhibitory rows are scaled by ratio/target_ratio
// (once per listed occurrence); unchanged when either mean is below 1e-15 in
// magnitude or the ratio is already within 1e-10 of the target.
// Throws interrupt::Interrupted when the call is interrupted.
std::vector<double> adjust_ei_ratio(std::span<const double> knm, std::size_t n,
                                    std::span<const std::int64_t> excitatory,
                                    std::span<const std::int64_t> inhibitory, double target_ratio);

}  // namespace qor
