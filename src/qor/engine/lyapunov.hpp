// Lyapunov spectrum of the UPDE by the QR (Benettin) method, and the
// Kaplan-Yorke dimension of a spectrum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qor {

// Exponents of the UPDE (upde.hpp) started at phases_init, with n =
// phases_init.size() tangent vectors: classical RK4 of step dt on the phases
// and the tangent matrix Q together (the phases wrapped after every step),
// Q re-orthonormalised by modified Gram-Schmidt (two projection passes per
// column) after every qr_interval-th step, the logarithms of the column
// norms found there accumulated and divided by the elapsed time n_steps * dt.
// With zeta = 0 the first tangent vector starts along the uniform phase
// shift, otherwise Q starts as the identity. All zeros when no
// re-orthonormalisation happened. Returned largest first (NaN last).
//
// Preconditions (checked by the caller): omegas holds n values, knm and alpha
// n*n, qr_interval > 0 when n > 0. The Jacobian product, the O(n^3) part, runs
// on the pool by rows for larger n; every element is computed the same way
// whichever thread runs it.
std::vector<double> lyapunov_spectrum(std::span<const double> phases_init, std::span<const double> omegas,
                                      std::span<const double> knm, std::span<const double> alpha, double dt,
                                      std::uint64_t n_steps, std::uint64_t qr_interval, double zeta, double psi);

// Kaplan-Yorke dimension j + (sum of the j largest exponents) / |lambda_j|,
// j the number of leading partial sums that are not negative: 0 for no
// exponents or a negative largest one, m when no partial sum is negative, j
// alone when |lambda_j| < 1e-300. NaN when any exponent is NaN.
double kaplan_yorke_dimension(std::span<const double> exponents);

}  // namespace qor
