#include "qor/oscillators/symbolic.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>

#include "qor/engine/common.hpp"

namespace qor {
namespace {

__extension__ typedef unsigned __int128 Uint128;

// High 64 bits of the 128-bit product a*b, from four 32x32-bit products.
// Slower than one scalar 64-bit multiply, but made of operations the
// vector units have, so loops calling it vectorise.
inline std::uint64_t mul_high(std::uint64_t a, std::uint64_t b) noexcept {
    constexpr std::uint64_t LOW = 0xffffffffu;
    const std::uint64_t a0 = a & LOW, a1 = a >> 32, b0 = b & LOW, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t mid = (p00 >> 32) + (p01 & LOW) + (p10 & LOW);
    return p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

// Unsigned 64-bit division by a divisor fixed for a whole array, through a
// multiply-high, a subtraction, an add and two shifts (the round-up method of
// Granlund and Montgomery, exact for every dividend). The hardware divide
// would cost several times the rest of the per-index work and never
// vectorises.
class FixedDivisor {
public:
    explicit FixedDivisor(std::uint64_t d) noexcept : d_(d) {
        // l = ceil(log2 d); the magic factor 2^64 (2^l - d) / d + 1 fits in
        // 64 bits for every d >= 1.
        const int l = d <= 1 ? 0 : 64 - std::countl_zero(d - 1);
        const Uint128 excess = (Uint128{1} << l) - d;
        magic_ = static_cast<std::uint64_t>((excess << 64) / d + 1);
        shift1_ = l < 1 ? l : 1;
        shift2_ = l > 1 ? l - 1 : 0;
    }

    std::uint64_t remainder(std::uint64_t x) const noexcept {
        const std::uint64_t t = mul_high(magic_, x);
        const std::uint64_t q = (t + ((x - t) >> shift1_)) >> shift2_;
        return x - q * d_;
    }

private:
    std::uint64_t d_;
    std::uint64_t magic_ = 0;
    int shift1_ = 0;
    int shift2_ = 0;
};

// fmod(x, 2pi) for 0 <= x < 4pi. The phases r*2pi/n with r <= n land in
// [0, 2pi] up to a rounding, where fmod subtracts at most one turn, and that
// subtraction is exact (x and 2pi are within a factor of two), so this is
// the library remainder, bit for bit, without its cost.
inline double remainder_within_two_turns(double x) noexcept { return x >= TWO_PI ? x - TWO_PI : x; }

// Euclidean remainder of signed indices by a fixed n > 0, without a branch
// on the sign (random signs would defeat the branch predictor): flipping the
// top bit maps s to the unsigned s + 2^63, whose remainder differs from that
// of s by the constant 2^63 mod n, added back here as its complement.
class SignedModulus {
public:
    explicit SignedModulus(std::uint64_t n) noexcept : n_(n), div_(n) {
        offset_ = n - div_.remainder(TOP_BIT);
        if (offset_ == n) offset_ = 0;
    }

    std::uint64_t operator()(std::int64_t s) const noexcept {
        const std::uint64_t r = div_.remainder(static_cast<std::uint64_t>(s) ^ TOP_BIT) + offset_;
        return r >= n_ ? r - n_ : r;
    }

private:
    static constexpr std::uint64_t TOP_BIT = std::uint64_t{1} << 63;
    std::uint64_t n_;
    FixedDivisor div_;
    std::uint64_t offset_ = 0;
};

// |a - b| of two signed indices, exact as an unsigned number.
inline std::uint64_t distance(std::int64_t a, std::int64_t b) noexcept {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    return a >= b ? ua - ub : ub - ua;
}

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t sum = a + b;
    return sum < b ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

double ring_phase(std::uint64_t index, std::uint64_t count) noexcept {
    if (count == 0) return 0.0;
    return std::fmod(static_cast<double>(index) * TWO_PI / static_cast<double>(count), TWO_PI);
}

std::vector<double> ring_phases(std::span<const std::int64_t> state_indices, std::int64_t n_states) {
    std::vector<double> out(state_indices.size(), 0.0);
    if (n_states <= 0) return out;
    const SignedModulus modulus(static_cast<std::uint64_t>(n_states));
    const double nd = static_cast<double>(n_states);
    const std::size_t m = state_indices.size();
    const std::int64_t* s = state_indices.data();
    double* o = out.data();
#pragma omp simd
    for (std::size_t i = 0; i < m; ++i)
        o[i] = remainder_within_two_turns(static_cast<double>(modulus(s[i])) * TWO_PI / nd);
    return out;
}

std::vector<double> graph_walk_phases(std::span<const std::int64_t> state_indices, std::int64_t n_states) {
    const std::size_t m = state_indices.size();
    if (m == 0) return {};
    if (m == 1) return ring_phases(state_indices, n_states);

    // The running sum is serial; it is kept as an exact integer and each
    // value converted once, and the scaling by the total (known only at the
    // end) runs as a separate, vectorised pass.
    const std::int64_t* s = state_indices.data();
    std::vector<double> out(m);
    double* o = out.data();
    o[0] = 0.0;
    std::uint64_t path = 0;
    for (std::size_t i = 1; i < m; ++i) {
        path = saturating_add(path, distance(s[i], s[i - 1]));
        o[i] = static_cast<double>(path);
    }
    const double total = static_cast<double>(path == 0 ? 1 : path);
#pragma omp simd
    for (std::size_t i = 1; i < m; ++i) o[i] = remainder_within_two_turns(o[i] * TWO_PI / total);
    return out;
}

}  // namespace qor
