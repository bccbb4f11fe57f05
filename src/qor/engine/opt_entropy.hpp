// Ordinal (permutation) patterns of a series and the entropy of their
// succession.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

// Largest pattern length: 20! is the largest factorial that fits an int64
// pattern index.
inline constexpr std::size_t MAX_ORDINAL_DIMENSION = 20;

// Lehmer-code index (0 .. m!-1, 0 for an increasing window) of every window
// (x_i, x_{i+delay}, ..., x_{i+(m-1)delay}), i = 0 .. M-1 with
// M = max(0, N - delay*(m-1)). Positions are ranked by selection: the first
// unused position is the candidate and a later one replaces it only when
// strictly smaller, so ties keep their order and a NaN is taken only when it
// is the first unused position. 1 <= dimension <= MAX_ORDINAL_DIMENSION
// (InvalidConfig otherwise).
Result<std::vector<std::int64_t>> ordinal_pattern_sequence(std::span<const double> series, std::size_t dimension,
                                                           std::size_t delay);

// Shannon entropy of the transitions between consecutive patterns,
// normalised by the logarithm of the number of distinct transitions seen;
// in [0, 1], 0.0 with fewer than two patterns or a single distinct
// transition. Dimension limits as above.
Result<double> transition_entropy(std::span<const double> series, std::size_t dimension, std::size_t delay);

}  // namespace qor
