// Float-to-integer conversions that saturate instead of overflowing: a plain
// cast of NaN or of a value beyond the target range is undefined behaviour,
// and bin indices, counts and winding numbers are computed from arbitrary
// user data.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qor {

// Truncation toward zero into [0, 2^64 - 1]; NaN and negative
// values give 0.
inline std::uint64_t saturating_u64(double x) noexcept {
    if (!(x > 0.0)) return 0;                          // NaN, zero, negative
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// Truncation toward zero into the int64 range; NaN gives 0.
inline std::int64_t saturating_i64(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace qor
