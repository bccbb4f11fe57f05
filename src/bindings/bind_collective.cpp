// Collective dynamics: synchronisation scans, basin stability, Lyapunov
// spectra and closed-form synchrony estimates.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/basin_stability.hpp"
#include "qor/engine/bifurcation.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// The engine reads the first `count` values of each array it is given (the
// phases and frequencies of n oscillators, the n*n coupling and lag
// matrices); a shorter array is refused here so that nothing is read past its
// end. Lags are required in full even where zero coupling would leave some
// unread, so that the check does not depend on the coupling values.
void require_length(const ArrayIn<double>& a, const char* name, const char* what, std::size_t count) {
    if (a.size() < count)
        py::value_error(std::string(name) + " must hold at least " + what + " = " + std::to_string(count) +
                        " values, got " + std::to_string(a.size()));
}

std::size_t squared(std::uint64_t n) { return py::checked_mul(n, n, "n*n"); }

// ---- synchronisation transition ----------------------------------------------

double steady_state_r_fast(ArrayIn<double> phases_init, ArrayIn<double> omegas, ArrayIn<double> knm_flat,
                           ArrayIn<double> alpha_flat, std::uint64_t n, double k_scale, double dt,
                           std::uint64_t n_transient, std::uint64_t n_measure) {
    const std::size_t nn = squared(n);
    require_length(phases_init, "phases_init", "n", n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    return qor::steady_state_r(phases_init, omegas, knm_flat, alpha_flat, n, k_scale, dt, n_transient, n_measure);
}

std::tuple<std::vector<double>, std::vector<double>, double> trace_sync_transition_fast(
    ArrayIn<double> omegas, ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat, std::uint64_t n,
    ArrayIn<double> phases_init, double k_min, double k_max, std::uint64_t n_points, double dt,
    std::uint64_t n_transient, std::uint64_t n_measure) {
    const std::size_t nn = squared(n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    require_length(phases_init, "phases_init", "n", n);
    SyncTransition t = qor::trace_sync_transition(omegas, knm_flat, alpha_flat, n, phases_init, k_min, k_max,
                                                  n_points, dt, n_transient, n_measure);
    return {std::move(t.k_values), std::move(t.r_values), t.k_critical};
}

double find_critical_coupling_bif_fast(ArrayIn<double> omegas, ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat,
                                       std::uint64_t n, ArrayIn<double> phases_init, double dt,
                                       std::uint64_t n_transient, std::uint64_t n_measure, double tol) {
    const std::size_t nn = squared(n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    require_length(phases_init, "phases_init", "n", n);
    return qor::find_critical_coupling_bif(omegas, knm_flat, alpha_flat, n, phases_init, dt, n_transient, n_measure,
                                           tol);
}

// ---- basin stability -----------------------------------------------------------

std::tuple<double, std::vector<double>, std::uint64_t> basin_stability_fast(
    ArrayIn<double> omegas, ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat, std::uint64_t n, double dt,
    std::uint64_t n_transient, std::uint64_t n_measure, std::uint64_t n_samples, double r_threshold,
    std::uint64_t seed) {
    const std::size_t nn = squared(n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    BasinStability b = qor::basin_stability(omegas, knm_flat, alpha_flat, n, dt, n_transient, n_measure, n_samples,
                                            r_threshold, seed);
    return {b.fraction, std::move(b.r_values), b.count};
}

}  // namespace

void register_collective(py::Module& m) {
    m.def<&steady_state_r_fast>(
        "steady_state_r_fast",
        {"phases_init", "omegas", "knm_flat", "alpha_flat", "n", "k_scale", "dt", "n_transient", "n_measure"},
        "Time-averaged Kuramoto order parameter at one coupling scale. Starting from a copy of phases_init "
        "(never modified), takes n_transient explicit Euler steps of dtheta_i/dt = omega_i + sum_j "
        "k_scale*knm_flat[i*n+j]*sin(theta_j - theta_i - alpha_flat[i*n+j]) (no 1/n factor, no drive, phases "
        "not wrapped; terms with |k_scale*knm| < 1e-30 skipped), then n_measure more steps, averaging "
        "R = |mean of exp(i*theta)| over every entry of phases_init after each. phases_init and omegas are "
        "float64 arrays of at least n values, knm_flat and alpha_flat row-major n*n float64 arrays of at "
        "least n*n values (shorter arrays raise ValueError). Returns a float: NaN when n_measure = 0, 0.0 "
        "for n = 0 with empty arrays.");
    m.def<&trace_sync_transition_fast>(
        "trace_sync_transition_fast",
        {"omegas", "knm_flat", "alpha_flat", "n", "phases_init", "k_min", "k_max", "n_points", "dt", "n_transient",
         "n_measure"},
        "Synchronisation transition over a coupling grid: steady_state_r_fast at the n_points scales "
        "K_j = j*(k_max - k_min)/(n_points - 1) + k_min (k_min alone when n_points = 1), each from "
        "phases_init, computed in parallel. Arrays as in steady_state_r_fast. Returns (k_values, r_values, "
        "k_critical): two float64 arrays of length n_points and a float, the coupling where R first rises "
        "from below 0.1 to 0.1 or above (linear interpolation of that grid step), NaN when it never does or "
        "n_points < 2.");
    m.def<&find_critical_coupling_bif_fast>(
        "find_critical_coupling_bif_fast",
        {"omegas", "knm_flat", "alpha_flat", "n", "phases_init", "dt", "n_transient", "n_measure", "tol"},
        "Critical coupling by bisection of the scale K in [0, 20]: steady_state_r_fast below 0.1 moves the "
        "lower end up, 0.1 or above (or NaN) the upper end down; at most 30 halvings, stopping once the "
        "bracket is narrower than tol. Arrays as in steady_state_r_fast. Returns a float, the midpoint of "
        "the final bracket, or NaN when R at K = 20 is below 0.1.");
    m.def<&basin_stability_fast>(
        "basin_stability_fast",
        {"omegas", "knm_flat", "alpha_flat", "n", "dt", "n_transient", "n_measure", "n_samples", "r_threshold",
         "seed"},
        "Basin stability of synchrony: the share of n_samples uniformly random start configurations whose "
        "steady_state_r_fast at coupling scale 1.0 reaches r_threshold. Start phases come from the 64-bit "
        "linear congruential generator seeded with seed as given (state advanced before each draw, phase = "
        "(state >> 33) * 2**-31 * 2*pi), sample s taking draws s*n + 1 ... s*n + n, so a seed gives the same "
        "result bit for bit. omegas is a float64 array of at least n values, knm_flat and alpha_flat row-major "
        "n*n float64 arrays of at least n*n values (shorter arrays raise ValueError). Returns (fraction, "
        "r_values, count): fraction = count / n_samples (0.0 when n_samples = 0), the float64 array of the "
        "n_samples R values in sample order, and the number of them >= r_threshold (a NaN R never counts).");
}

}  // namespace qor::bindings
