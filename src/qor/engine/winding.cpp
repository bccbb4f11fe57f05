#include "qor/engine/winding.hpp"

#include <cmath>

#include "qor/engine/common.hpp"
#include "qor/engine/memory.hpp"
#include "qor/engine/saturate.hpp"

namespace qor {

std::vector<std::int64_t> winding_numbers(std::span<const double> history, std::size_t n_oscillators) {
    const std::size_t n = n_oscillators;
    if (n == 0) return {};
    check_allocation<std::int64_t>({n});  // zeros for any n, even one the history does not fit
    std::vector<std::int64_t> out(n, 0);
    const std::size_t rows = history.size() / n;
    if (rows <= 1 || history.size() % n != 0) return out;
    std::vector<double> total(n, 0.0);
    // Row by row, so that every oscillator's steps are added in time order
    // while the rows are read contiguously.
    for (std::size_t s = 1; s < rows; ++s) {
        const double* prev = history.data() + (s - 1) * n;
        const double* cur = history.data() + s * n;
        for (std::size_t i = 0; i < n; ++i) {
            const double x = cur[i] - prev[i];
            total[i] += PI - wrap_phase(PI - x);
        }
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = saturating_i64(std::floor(total[i] / TWO_PI));
    return out;
}

}  // namespace qor
