// The small harness of the engine check programs: check() counts and reports
// each failure, finish() prints "OK <count>" or the failure count and gives
// the exit status the Python side asserts on.
#pragma once

#include <cstdio>
#include <limits>
#include <string>

namespace checks {

inline int g_checks = 0;
inline int g_failures = 0;

inline void check(bool ok, const std::string& what) {
    ++g_checks;
    if (!ok) {
        ++g_failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

inline int finish() {
    if (g_failures) {
        std::printf("%d of %d checks failed\n", g_failures, g_checks);
        return 1;
    }
    std::printf("OK %d\n", g_checks);
    return 0;
}

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

}  // namespace checks
