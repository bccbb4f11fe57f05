// qor::fmod_two_pi against the library fmod, bit for bit (sign of zero
// included): random magnitudes over many binades, the neighbours of exact and
// rounded multiples of 2pi (where the rounded quotient misses by one), and
// the special values. Header-only; built and run by tests/test_oscillators.py.
// Prints one line per failure (at most 20) and "OK <count>" when all hold.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "qor/engine/common.hpp"

namespace {

long g_checks = 0;
long g_failures = 0;

void check(double y) {
    ++g_checks;
    const double got = qor::fmod_two_pi(y);
    const double want = std::fmod(y, qor::TWO_PI);
    if (std::isnan(got) && std::isnan(want)) return;
    if (std::memcmp(&got, &want, sizeof got) != 0) {
        if (++g_failures <= 20) std::printf("FAIL: y=%.17g got %.17g want %.17g\n", y, got, want);
    }
}

// y and its `steps` neighbours on each side.
void check_around(double y, int steps) {
    check(y);
    double up = y, down = y;
    for (int i = 0; i < steps; ++i) {
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
        check(up);
        check(down);
    }
}

}  // namespace

int main() {
    qor::Lcg rng(20261213);
    for (int i = 0; i < 2000000; ++i) {
        const double unit = 2.0 * rng.next_unit() - 1.0;
        check(std::ldexp(unit, static_cast<int>(rng.next_u31() % 48) - 4));
    }
    for (long k = -200000; k <= 200000; ++k) {
        const double kd = static_cast<double>(k);
        check_around(kd * qor::TWO_PI, 2);
        check_around(std::fma(kd, qor::TWO_PI, 0.0), 2);
    }
    for (int i = 0; i < 200000; ++i) {
        const auto k = static_cast<double>(rng.advance() >> 24);  // up to 2^40 turns
        const double sign = (rng.advance() >> 63) != 0 ? -1.0 : 1.0;
        check_around(sign * k * qor::TWO_PI, 3);
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double y : {0.0, -0.0, qor::TWO_PI, -qor::TWO_PI, 0x1p40, -0x1p40, 1e300, -1e300, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()})
        check_around(y, 2);
    if (g_failures != 0) {
        std::printf("%ld of %ld checks failed\n", g_failures, g_checks);
        return 1;
    }
    std::printf("OK %ld\n", g_checks);
    return 0;
}
