// Extended dynamic mode decomposition with inputs: the regularised
// least-squares fit of y = A x + B u in a lifted space chosen by the caller,
// and the linear read-out s = C x back to the physical state.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "qor/types/error.hpp"

namespace qor {

struct EdmdOperators {
    std::vector<double> a;  // n_lift * n_lift, row-major
    std::vector<double> b;  // n_lift * m
    std::vector<double> c;  // n_state * n_lift
};

// Solves the p*p system M W = R for the p*q right-hand side R (both
// row-major) by Gauss-Jordan elimination; a pivot column that is entirely
// zero is a SingularMatrix error.
Result<std::vector<double>> solve_multi(std::span<const double> m, std::span<const double> r, std::size_t p,
                                        std::size_t q);

// The fit for k samples stored one row per sample: x_lift and y_lift
// k*n_lift, inputs k*m, states k*n_state. Every input failure is an
// InvalidConfig error and a singular system a SingularMatrix error, each
// carrying the text shown to the user.
Result<EdmdOperators> koopman_edmd_solve(std::span<const double> x_lift, std::span<const double> inputs,
                                         std::span<const double> y_lift, std::span<const double> states,
                                         std::size_t k, std::size_t n_lift, std::size_t m, std::size_t n_state,
                                         double regularisation);

}  // namespace qor
