// Model identification from phase data: phase-SINDy, Koopman EDMD with
// inputs, partial information decomposition of group phases.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/sindy.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// These functions report their failures with their own texts, without the
// kind prefix of other engine errors.
template <class T>
T unwrap_plain(Result<T>&& r) {
    if (!r.ok()) py::value_error(r.error().message);
    return std::move(r).value();
}

std::vector<double> sindy_fit_fast(ArrayIn<double> phases, std::size_t n_osc, std::size_t n_time, double dt,
                                   double threshold, std::size_t max_iter) {
    return unwrap_plain(qor::sindy_fit(phases, n_osc, n_time, dt, threshold, max_iter));
}

}  // namespace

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
}

}  // namespace qor::bindings
