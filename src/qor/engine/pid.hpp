// Partial information decomposition (Williams-Beer, I_min redundancy) of the
// information two groups' mean phases carry about the network's mean phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "qor/types/error.hpp"

namespace qor {

struct PidResult {
    double redundancy = 0.0;
    double synergy = 0.0;
};

// History is time-major (element s*n + i) with t samples of n oscillators;
// negative group entries are dropped, the others used in order (duplicates
// count twice). Returns (0, 0) without reading anything when a filtered group
// is empty, n = 0, t = 0 or n_bins = 0. Otherwise a history shorter than t*n
// or a group index >= n is an InvalidDimension error whose text names the
// argument (an index >= n would read another sample's oscillator).
Result<PidResult> pid_decomposition(std::span<const double> phase_history, std::size_t t, std::size_t n,
                                    std::span<const std::int64_t> group_a, std::span<const std::int64_t> group_b,
                                    std::size_t n_bins);

}  // namespace qor
