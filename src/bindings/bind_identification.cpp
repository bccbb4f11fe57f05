// Model identification from phase data: phase-SINDy, Koopman EDMD with
// inputs, partial information decomposition of group phases.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/koopman_edmd.hpp"
#include "qor/engine/pid.hpp"
#include "qor/engine/sindy.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// These functions report their failures with their own texts, without the
// kind prefix of other engine errors.
template <class T>
T unwrap_plain(Result<T>&& r) {
    // The error branch moves the error out of r and passes it to py::raise_plain; the value is
    // moved out only when r reports ok, so a successful result is handed on without being copied.
    if (!r.ok()) py::raise_plain(std::move(r).error());
    return std::move(r).value();
}

// The binding checks nothing itself: the arrays and sizes go straight to qor::sindy_fit, and the
// length, finiteness and range rules in the docstring are enforced there. For example, n_osc = 3
// and n_time = 50 need 150 phases and give 49 differences (at least 3), and the result has 9
// coefficients, with K_12 at index 1*3 + 2 = 5.
std::vector<double> sindy_fit_fast(ArrayIn<double> phases, std::size_t n_osc, std::size_t n_time, double dt,
                                   double threshold, std::size_t max_iter) {
    return unwrap_plain(qor::sindy_fit(phases, n_osc, n_time, dt, threshold, max_iter));
}

using Operators = std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>;

// All array and size arguments are forwarded unchanged to qor::koopman_edmd_solve, so any mismatch
// between an array length and its stated shape is reported by the engine with its own text.
Operators koopman_edmd_solve_fast(ArrayIn<double> x_lift, ArrayIn<double> inputs, ArrayIn<double> y_lift,
                                  ArrayIn<double> states, std::size_t k, std::size_t n_lift, std::size_t m,
                                  std::size_t n_state, double regularisation) {
    EdmdOperators ops =
        unwrap_plain(qor::koopman_edmd_solve(x_lift, inputs, y_lift, states, k, n_lift, m, n_state, regularisation));
    // The tuple order a, b, c is the (A, B, C) order that Python sees, so swapping these would
    // silently change which operator a caller unpacks.
    return {std::move(ops.a), std::move(ops.b), std::move(ops.c)};
}

// Only redundancy and synergy are taken from the PidResult, in that order, and returned as a
// two-float tuple.
std::tuple<double, double> pid_decomposition_fast(ArrayIn<double> phase_history, std::size_t t, std::size_t n,
                                                  ArrayIn<std::int64_t> group_a, ArrayIn<std::int64_t> group_b,
                                                  std::size_t n_bins) {
    // The int64 group arrays are passed as they are, and dropping negative entries and checking
    // indices against n happen inside qor::pid_decomposition.
    const PidResult r = unwrap_plain(qor::pid_decomposition(phase_history, t, n, group_a, group_b, n_bins));
    return {r.redundancy, r.synergy};
}

}  // namespace

// Each name list has one entry per C++ parameter, in the same order as the function signature.
// Only n_bins has a default, 32, which gives bins of width 2*pi/32, about 0.196 rad.
void register_identification(py::Module& m) {
    m.def<&sindy_fit_fast>(
        "sindy_fit_fast", {"phases", "n_osc", "n_time", "dt", "threshold", "max_iter"},
        "Phase-SINDy: fit dtheta_i/dt = omega_i + sum_j K_ij sin(theta_j - theta_i) to a phase history "
        "by sequentially thresholded least squares, every oscillator separately. phases is the "
        "time-major float64 array of n_time*n_osc phases (element t*n_osc + i, radians, any range); "
        "derivatives are forward differences wrapped into [-pi, pi] and divided by dt. Each fit solves "
        "the normal equations once on all columns, then max_iter times zeroes coefficients below "
        "threshold and refits on the rest (stopping early when none is left or the kept set no longer "
        "changes); the last refit is not thresholded again. Returns the n_osc*n_osc float64 "
        "coefficients, row-major: (i, i) is omega_i, (i, j) the coupling K_ij of j into i. Raises "
        "ValueError for n_osc = 0, n_time < 2, n_time - 1 < n_osc, dt not finite and positive, "
        "threshold not finite and non-negative, max_iter = 0, a phases length other than "
        "n_osc*n_time, non-finite phases, or non-finite coefficients.");
    // As a shape example, k = 100 samples with n_lift = 10, m = 2 and n_state = 3 needs x_lift and
    // y_lift of 1000 values, inputs of 200 and states of 300. It returns A of 100, B of 20 and C
    // of 30 values.
    m.def<&koopman_edmd_solve_fast>(
        "koopman_edmd_solve_fast",
        {"x_lift", "inputs", "y_lift", "states", "k", "n_lift", "m", "n_state", "regularisation"},
        "Koopman EDMD with inputs: least-squares fit of y_t = A x_t + B u_t and s_t = C x_t with "
        "Tikhonov parameter regularisation (lambda, added to the diagonal of both normal-equation "
        "matrices). x_lift and y_lift are k*n_lift, inputs k*m (empty when m = 0) and states "
        "k*n_state float64 arrays, one row per sample, row-major. The normal equations are solved by "
        "Gauss-Jordan elimination with partial pivoting. Returns (A, B, C) as float64 arrays, row-major: "
        "A n_lift*n_lift, B n_lift*m, C n_state*n_lift. Raises ValueError for k, n_lift or n_state = 0, "
        "an array whose length does not match its shape, regularisation not finite and non-negative, and "
        "\"singular system in Koopman EDMD solve\" when a pivot column is entirely zero (for example a "
        "feature that is zero in every sample with regularisation = 0).");
    m.def<&pid_decomposition_fast>(
        "pid_decomposition_fast", {"phase_history", "t", "n", "group_a", "group_b", py::arg("n_bins", 32)},
        "Partial information decomposition (Williams-Beer, I_min) of what the mean phases of two groups "
        "of oscillators tell about the mean phase of the whole network. phase_history is the time-major "
        "float64 array of t samples of n phases (element s*n + i; values past t*n are ignored); group_a "
        "and group_b are int64 oscillator indices, negative entries dropped, duplicates counted twice. "
        "Each sample's circular means are binned into n_bins bins of width 2*pi/n_bins and the "
        "informations are computed from the histograms in nats. Returns (redundancy, synergy), both "
        ">= 0; (0.0, 0.0) when a group has no index >= 0, n = 0, t = 0 or n_bins = 0. Raises ValueError "
        "when phase_history holds fewer than t*n values or a group index is >= n.");
}

}  // namespace qor::bindings
