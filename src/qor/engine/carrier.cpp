#include "qor/engine/carrier.hpp"

#include <cmath>
#include <new>

#include "qor/engine/memory.hpp"

namespace qor {

double softplus(double s) noexcept {
    if (s > 20.0) return s;
    if (s < -20.0) return 0.0;
    return std::log(std::exp(s) + 1.0);
}

Result<std::vector<double>> carrier_decode(std::span<const double> z, std::span<const double> a, std::size_t n) {
    const std::size_t d = z.size();
    std::size_t cells = 0;
    std::size_t needed = 0;
    if (__builtin_mul_overflow(n, n, &cells) || __builtin_mul_overflow(cells, d, &needed) || a.size() < needed)
        return QorError::invalid_dimension("a must hold at least n*n*d values");
    // With d = 0 nothing bounds n by the input's size; a matrix that cannot
    // fit is reported as the memory exhaustion it is, before any work.
    check_allocation<double>({cells});
    std::vector<double> k(cells);
    for (std::size_t r = 0; r < cells; ++r) {
        const double* row = a.data() + r * d;
        double s = 0.0;
        for (std::size_t j = 0; j < d; ++j) s += row[j] * z[j];
        k[r] = softplus(s);
    }
    for (std::size_t i = 0; i < n; ++i) k[i * n + i] = 0.0;
    return k;
}

}  // namespace qor
