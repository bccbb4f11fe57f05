/*
 * Closed-form synchrony estimates built on the Fiedler value of the coupling matrix from the
 * spectral module. The critical coupling divides the frequency spread by that value, and the
 * convergence rate scales it by the mean positive coupling and cos(gamma_max). The Lorentzian fit
 * uses a stable sort to take the median and the two quartiles. The Ott-Antonsen steady state is a
 * closed formula.
 */
#include "qor/engine/reduction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qor/engine/spectral.hpp"

namespace qor {
namespace {

// Below this the coupling graph counts as disconnected.
constexpr double kConnected = 1e-12;
// Half-width returned when there are no frequencies or the quartiles x[m/4] and x[3m/4] do not
// increase, so a fitted width is never zero.
constexpr double kDegenerateWidth = 0.01;

}  // namespace

Result<double> critical_coupling(std::span<const double> omegas, std::span<const double> knm, std::size_t n) {
    Result<double> lambda = fiedler_value(knm, n);
    if (!lambda) return std::move(lambda).error();
    const double lambda_2 = *lambda;
    // Infinity stands for an unreachable coupling. The frequency loop is skipped entirely in that
    // case.
    if (lambda_2 < kConnected) return std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (const double w : omegas) {  // a NaN never wins a comparison
        if (w > hi) hi = w;
        if (w < lo) lo = w;
    }
    // Example: omegas {1, 3, 2} with lambda_2 = 0.5 give (3 - 1) / 0.5 = 4. With no non-NaN value
    // hi stays -inf and lo +inf, so the spread is -inf.
    return (hi - lo) / lambda_2;
}

Result<double> sync_convergence_rate(std::span<const double> knm, std::size_t n, double gamma_max) {
    if (n == 0) return 0.0;
    Result<double> lambda = fiedler_value(knm, n);
    if (!lambda) return std::move(lambda).error();
    double sum = 0.0;
    std::size_t count = 0;
    // Zero, negative and NaN couplings are skipped, because NaN > 0 is false.
    for (const double k : knm.first(n * n)) {
        if (k > 0.0) {
            sum += k;
            ++count;
        }
    }
    const double mean_positive = count > 0 ? sum / static_cast<double>(count) : 0.0;
    return std::cos(gamma_max) * (*lambda * mean_positive) / static_cast<double>(n);
}

std::pair<double, double> fit_lorentzian(std::span<const double> omegas) {
    const std::size_t m = omegas.size();
    if (m == 0) return {0.0, kDegenerateWidth};
    std::vector<double> x(omegas.begin(), omegas.end());
    // Ordered by <, under which a NaN is equivalent to every value; a stable
    // merge sort stays within bounds for that order.
    std::stable_sort(x.begin(), x.end(), [](double a, double b) { return a < b; });
    // Example: sorted {1, 2, 3, 4} (m = 4) gives centre (2 + 3) / 2 = 2.5, q1 = x[1] = 2, q3 =
    // x[3] = 4 and width 1.
    const double centre = m % 2 == 1 ? x[m / 2] : (x[m / 2 - 1] + x[m / 2]) * 0.5;
    const double q1 = x[m / 4];
    const double q3 = x[3 * m / 4];
    const double width = q1 < q3 ? (q3 - q1) * 0.5 : kDegenerateWidth;
    return {centre, width};
}

double steady_state_r_oa(double delta, double k_coupling) noexcept {
    // Example: delta 1 and k 4 give sqrt(1 - 0.5) ≈ 0.707. With k = 2 (2 delta >= k) the result is
    // 0.
    if (delta < 0.0 || 2.0 * delta >= k_coupling) return 0.0;  // incoherent: K_c = 2 delta
    return std::sqrt(1.0 - 2.0 * delta / k_coupling);
}

}  // namespace qor
