// Collective dynamics: synchronisation scans, basin stability, Lyapunov
// spectra and closed-form synchrony estimates.
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/basin_stability.hpp"
#include "qor/engine/bifurcation.hpp"
#include "qor/engine/lyapunov.hpp"
#include "qor/engine/reduction.hpp"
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
    // The test is only "at least": longer arrays pass and their extra values are never read. For
    // example, with n = 3 a knm_flat of 10 values passes, while 8 values raise "knm_flat must hold
    // at least n*n = 9 values, got 8".
    if (a.size() < count)
        py::value_error(std::string(name) + " must hold at least " + what + " = " + std::to_string(count) +
                        " values, got " + std::to_string(a.size()));
}

// Multiplying with a check means an oversized n raises instead of wrapping. With 64-bit
// arithmetic, n = 2^32 would square to 2^64, which wraps to 0, and a count of 0 would let any
// array pass require_length.
std::size_t squared(std::uint64_t n) { return py::checked_mul(n, n, "n*n"); }

// ---- synchronisation transition ----------------------------------------------

double steady_state_r_fast(ArrayIn<double> phases_init, ArrayIn<double> omegas, ArrayIn<double> knm_flat,
                           ArrayIn<double> alpha_flat, std::uint64_t n, double k_scale, double dt,
                           std::uint64_t n_transient, std::uint64_t n_measure) {
    // n*n is computed before any length test, so an overflowing n is reported ahead of any short
    // array.
    const std::size_t nn = squared(n);
    // Arrays are checked one at a time, and only the first short one is named in the error.
    require_length(phases_init, "phases_init", "n", n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    // The engine receives the arrays and n. It is reached only after every array is known to hold
    // enough values for n.
    return qor::steady_state_r(phases_init, omegas, knm_flat, alpha_flat, n, k_scale, dt, n_transient, n_measure);
}

std::tuple<std::vector<double>, std::vector<double>, double> trace_sync_transition_fast(
    ArrayIn<double> omegas, ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat, std::uint64_t n,
    ArrayIn<double> phases_init, double k_min, double k_max, std::uint64_t n_points, double dt,
    std::uint64_t n_transient, std::uint64_t n_measure) {
    // The checks follow this function's parameter order (omegas first, phases_init last). This
    // order decides which array is named when several are short.
    const std::size_t nn = squared(n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    require_length(phases_init, "phases_init", "n", n);
    // Each grid point starts from the same phases_init, so the n checked values serve every point.
    SyncTransition t = qor::trace_sync_transition(omegas, knm_flat, alpha_flat, n, phases_init, k_min, k_max,
                                                  n_points, dt, n_transient, n_measure);
    // The vectors are moved into the tuple rather than copied. Python receives (k_values,
    // r_values, k_critical) in that order.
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
    // The same four length checks as the sweep protect each bisection step, since every step
    // reruns the simulation from phases_init.
    return qor::find_critical_coupling_bif(omegas, knm_flat, alpha_flat, n, phases_init, dt, n_transient, n_measure,
                                           tol);
}

// ---- basin stability -----------------------------------------------------------

std::tuple<double, std::vector<double>, std::uint64_t> basin_stability_fast(
    ArrayIn<double> omegas, ArrayIn<double> knm_flat, ArrayIn<double> alpha_flat, std::uint64_t n, double dt,
    std::uint64_t n_transient, std::uint64_t n_measure, std::uint64_t n_samples, double r_threshold,
    std::uint64_t seed) {
    // No initial-phase array is passed here because start phases are drawn from the seed. Only
    // omegas and the two matrices need length checks.
    const std::size_t nn = squared(n);
    require_length(omegas, "omegas", "n", n);
    require_length(knm_flat, "knm_flat", "n*n", nn);
    require_length(alpha_flat, "alpha_flat", "n*n", nn);
    BasinStability b = qor::basin_stability(omegas, knm_flat, alpha_flat, n, dt, n_transient, n_measure, n_samples,
                                            r_threshold, seed);
    // The tuple order (fraction, r_values, count) is the order the Python caller unpacks.
    return {b.fraction, std::move(b.r_values), b.count};
}

// ---- Lyapunov spectrum -----------------------------------------------------------

std::vector<double> lyapunov_spectrum_fast(ArrayIn<double> phases_init, ArrayIn<double> omegas, ArrayIn<double> knm,
                                           ArrayIn<double> alpha, double dt, std::uint64_t n_steps,
                                           std::uint64_t qr_interval, double zeta, double psi) {
    // Unlike the other functions, n is taken from the length of phases_init rather than passed in.
    // The other arrays must therefore match exactly, not just be long enough.
    const std::size_t n = phases_init.size();
    const std::size_t nn = squared(n);
    if (omegas.size() != n)
        py::value_error("omegas length " + std::to_string(omegas.size()) + " != phases length " + std::to_string(n));
    if (knm.size() != nn)
        py::value_error("knm length " + std::to_string(knm.size()) + " != N*N=" + std::to_string(nn));
    if (alpha.size() != nn)
        py::value_error("alpha length " + std::to_string(alpha.size()) + " != N*N=" + std::to_string(nn));
    // Length checks run before this return. With n = 0, both empty matrices pass, and any
    // qr_interval, even 0, is accepted because the later checks are skipped.
    if (n == 0) return {};
    // The engine re-orthonormalises after every qr_interval-th step, so a zero interval is refused
    // before the simulation starts.
    py::require(qr_interval > 0, "qr_interval must be > 0");
    // Only the n diagonal entries knm[i*n+i] are tested. For example, 1e-13 passes and 1e-11
    // raises. Because the test is a negated greater-than, a NaN diagonal entry is not refused.
    for (std::size_t i = 0; i < n; ++i)
        py::require(!(std::fabs(knm[i * n + i]) > 1e-12),
                    "knm diagonal must be zero; Kuramoto self-coupling is not a physical pair interaction");
    return qor::lyapunov_spectrum(phases_init, omegas, knm, alpha, dt, n_steps, qr_interval, zeta, psi);
}

// Forwarded without checks. Sorting and NaN handling happen in the engine, so the exponents may
// come in any order.
double kaplan_yorke_dimension_fast(ArrayIn<double> exponents) { return qor::kaplan_yorke_dimension(exponents); }

// ---- closed-form estimates --------------------------------------------------------

Result<double> critical_coupling_fast(ArrayIn<double> omegas, ArrayIn<double> knm, std::uint64_t n) {
    // The size test applies only for n >= 2. With n < 2 the result is +inf without reading the
    // Laplacian, so a short knm is accepted. omegas is not length-checked, and all of its entries
    // enter the frequency spread.
    if (n >= 2) require_length(knm, "knm", "n*n", squared(n));
    return qor::critical_coupling(omegas, knm, n);
}

Result<double> sync_convergence_rate_fast(ArrayIn<double> knm, ArrayIn<double> omegas, std::uint64_t n,
                                          double gamma_max) {
    (void)omegas;  // part of the interface; the rate does not depend on the frequencies
    // Here a single value is already required for n = 1, unlike critical_coupling_fast, which
    // starts checking at n = 2. n = 0 needs nothing and yields 0.0.
    if (n >= 1) require_length(knm, "knm", "n*n", squared(n));
    // omegas is not forwarded, so its length and contents have no effect.
    return qor::sync_convergence_rate(knm, n, gamma_max);
}

std::tuple<double, double> fit_lorentzian_fast(ArrayIn<double> omegas) {
    // The engine's pair is unpacked and repacked as a std::tuple so the binding returns a Python
    // tuple (centre, width).
    const auto [centre, width] = qor::fit_lorentzian(omegas);
    return {centre, width};
}

double steady_state_r_oa_fast(double delta, double k_coupling) {
    // Non-finite arguments are refused before the closed form runs. For example, delta = 0.5 and
    // k_coupling = 2 give sqrt(1 - 2*0.5/2) = sqrt(0.5) ≈ 0.707, while k_coupling = 1 is exactly
    // the critical 2*delta and gives 0.0.
    py::require(std::isfinite(delta) && std::isfinite(k_coupling), "delta and k_coupling must be finite");
    return qor::steady_state_r_oa(delta, k_coupling);
}

}  // namespace

// Each name list must match the C++ parameter order position by position, because arguments are
// bound by that list.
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
    // Only the trailing parameters have defaults (dt 0.01, n_steps 1000, qr_interval 10, zeta and
    // psi 0.0). The four arrays must always be given.
    m.def<&lyapunov_spectrum_fast>(
        "lyapunov_spectrum_fast",
        {"phases_init", "omegas", "knm", "alpha", py::arg("dt", 0.01), py::arg("n_steps", 1000),
         py::arg("qr_interval", 10), py::arg("zeta", 0.0), py::arg("psi", 0.0)},
        "Lyapunov spectrum of the UPDE dtheta_i/dt = omega_i + sum_j knm[i*n+j]*sin(theta_j - theta_i - "
        "alpha[i*n+j]) + zeta*sin(psi - theta_i) by the QR method: n_steps classical RK4 steps of size dt on "
        "the phases (wrapped into [0, 2*pi) after each step) and n tangent vectors, re-orthonormalised by "
        "modified Gram-Schmidt after every qr_interval-th step; exponent = sum of log column norms / "
        "(n_steps*dt). With zeta = 0 the first tangent vector starts along the uniform phase shift. "
        "phases_init and omegas are float64 arrays of n values, knm and alpha row-major n*n float64 arrays "
        "with a zero diagonal (|knm[i*n+i]| <= 1e-12). Returns a float64 array of n exponents per unit time, "
        "largest first (NaN last); all 0.0 when no re-orthonormalisation happened (n_steps < qr_interval); "
        "empty for n = 0. Raises ValueError \"omegas length {} != phases length {}\", \"knm length {} != "
        "N*N={}\", \"alpha length {} != N*N={}\", then (for n > 0) \"qr_interval must be > 0\" and \"knm "
        "diagonal must be zero; Kuramoto self-coupling is not a physical pair interaction\".");
    m.def<&kaplan_yorke_dimension_fast>(
        "kaplan_yorke_dimension_fast", {"exponents"},
        "Kaplan-Yorke dimension of a Lyapunov spectrum (float64 array, any order): with the exponents sorted "
        "largest first and j the number of leading partial sums that are not negative, j + (sum of the first "
        "j) / |lambda_j|. Returns a float: 0.0 for no exponents or a negative largest one, the count when no "
        "partial sum is negative, j alone when |lambda_j| < 1e-300, NaN when any exponent is NaN.");
    m.def<&critical_coupling_fast>(
        "critical_coupling_fast", {"omegas", "knm", "n"},
        "Lower bound on the coupling needed for synchrony: (max(omegas) - min(omegas)) / lambda_2, with "
        "lambda_2 the algebraic connectivity of knm (as fiedler_value_fast) and NaN frequencies ignored. "
        "omegas is a float64 array, knm a row-major n*n float64 array of at least n*n values when n >= 2 "
        "(ValueError otherwise). Returns a float: +inf when lambda_2 < 1e-12 (disconnected graph, n < 2), "
        "-inf for empty or all-NaN omegas on a connected graph.");
    m.def<&sync_convergence_rate_fast>(
        "sync_convergence_rate_fast", {"knm", "omegas", "n", "gamma_max"},
        "Linearised convergence rate toward synchrony: cos(gamma_max) * lambda_2 * K_mean / n, with lambda_2 "
        "the algebraic connectivity of knm (as fiedler_value_fast) and K_mean the mean of the strictly "
        "positive entries among the first n*n of knm (0.0 when there is none). knm is a row-major n*n "
        "float64 array of at least n*n values when n >= 1 (ValueError otherwise); omegas (float64 array) "
        "does not enter the result. Returns a float; 0.0 for n = 0.");
    m.def<&fit_lorentzian_fast>(
        "fit_lorentzian_fast", {"omegas"},
        "Fit of a Lorentzian (Cauchy) frequency distribution from quartiles: omega_0 is the median of omegas "
        "(float64 array; mean of the two middle values for an even count), delta = (Q3 - Q1) / 2 with "
        "Q1 = x[m // 4], Q3 = x[3m // 4] of the sorted values (no interpolation), or 0.01 when Q1 < Q3 does "
        "not hold. Returns (omega_0, delta) as floats; (0.0, 0.01) for an empty array.");
    m.def<&steady_state_r_oa_fast>(
        "steady_state_r_oa_fast", {"delta", "k_coupling"},
        "Ott-Antonsen steady-state order parameter of a Kuramoto network with Lorentzian frequencies of "
        "half-width delta at coupling k_coupling: sqrt(1 - 2*delta/k_coupling) above the critical coupling "
        "2*delta; 0.0 at or below it and for delta < 0. Returns a float. Raises ValueError \"delta and "
        "k_coupling must be finite\" for a NaN or infinite argument.");
}

}  // namespace qor::bindings
