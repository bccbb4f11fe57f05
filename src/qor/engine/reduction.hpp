// Closed-form synchrony estimates of a network: the coupling synchrony needs,
// the linearised convergence rate toward it, a robust fit of a Lorentzian
// frequency distribution and the Ott-Antonsen steady state for one.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "qor/types/error.hpp"

namespace qor {

// (max - min of omegas, NaN ignored) / lambda_2 of the Laplacian of knm;
// +inf when lambda_2 < 1e-12 (a disconnected graph, n < 2). Without a
// non-NaN frequency the spread is -inf. knm holds at least n*n values when
// n >= 2 (InvalidDimension from the Laplacian otherwise).
Result<double> critical_coupling(std::span<const double> omegas, std::span<const double> knm, std::size_t n);

// cos(gamma_max) * lambda_2 * (mean of the positive entries of the first n*n
// of knm, 0 for none) / n; 0.0 for n = 0. knm holds at least n*n values.
Result<double> sync_convergence_rate(std::span<const double> knm, std::size_t n, double gamma_max);

// Centre (median) and half-width (half the distance between the quartiles
// x[m/4] and x[3m/4] of the sorted values) of a Lorentzian; the half-width
// is 0.01 when those quartiles do not increase; (0, 0.01) for no values.
std::pair<double, double> fit_lorentzian(std::span<const double> omegas);

// sqrt(1 - 2 delta / k) above the critical coupling 2 delta, 0 at or below
// it and for a negative delta. Both arguments must be finite (checked by the
// caller).
double steady_state_r_oa(double delta, double k_coupling) noexcept;

}  // namespace qor
