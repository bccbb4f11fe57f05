// std::fmod(x, TWO_PI) without the library call. fmod is exact but costs
// tens of nanoseconds per value and does not vectorise; binning loops call
// it once per sample.
#pragma once

#include <cmath>

#include "qor/engine/common.hpp"

namespace qor {

// Bit-for-bit std::fmod(x, TWO_PI) for |x| < 2^50 (a NaN for NaN and
// infinities is left to the caller's fallback: see fmod_two_pi). The
// remainder |x| - q*TWO_PI of the true quotient q is exactly representable,
// so one fused multiply-add yields it exactly; the quotient estimated by a
// rounded division is off by at most one below 2^50, and the sign of the
// trial remainder (which rounding cannot flip) tells which way.
// Branch-free, so that it runs on SIMD lanes.
inline double fmod_two_pi_small(double x) noexcept {
    const double a = std::fabs(x);
    double k = std::trunc(a / TWO_PI);
    const double r = std::fma(-k, TWO_PI, a);
    k = r < 0.0 ? k - 1.0 : (r >= TWO_PI ? k + 1.0 : k);
    return std::copysign(std::fma(-k, TWO_PI, a), x);
}

inline constexpr double fmod_two_pi_small_limit = 0x1p50;

// std::fmod(x, TWO_PI), exactly.
inline double fmod_two_pi(double x) noexcept {
    return std::fabs(x) < fmod_two_pi_small_limit ? fmod_two_pi_small(x) : std::fmod(x, TWO_PI);
}

}  // namespace qor
