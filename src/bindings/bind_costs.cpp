// Cost functionals, thermodynamic helpers and domain adapters.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/ethical.hpp"
#include "qor/engine/simd.hpp"
#include "qor/engine/sleep.hpp"
#include "qor/engine/ssgf_costs.hpp"
#include "qor/engine/thermo.hpp"
#include "qor/engine/twin_confidence.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// n arrives as a size_t, so a negative Python value cannot reach the length check. phases is never
// length-checked because every entry is used, whatever its count.
std::tuple<double, double, double, std::uint64_t> compute_ethical_cost_fast(
    ArrayIn<double> phases, ArrayIn<double> knm, std::size_t n, double alpha_r, double beta_k, double gamma_q,
    double nu_s, double kappa, double r_min, double connectivity_min, double max_coupling) {
    // The Laplacian reads the first n*n values of knm; a shorter array is
    // refused here so that nothing is read past its end. n = 1 reads no
    // Laplacian entry (only the coupling bound looks at knm, whole).
    if (n >= 2) {
        // n*n is computed with an overflow check before the comparison, so a huge n raises rather
        // than wrapping to a small count.
        const std::size_t nn = py::checked_mul(n, n, "n*n");
        if (knm.size() < nn)
            py::value_error("knm must hold at least n*n = " + std::to_string(nn) + " values, got " +
                            std::to_string(knm.size()));
    }
    // The brace list fills EthicalCostParams by position. Swapping two arguments here would
    // silently swap the weights they set, since every field is a double.
    const EthicalCostParams params{alpha_r, beta_k, gamma_q, nu_s, kappa, r_min, connectivity_min, max_coupling};
    // unwrap turns an engine failure into a raised error, so a failed cost is never returned as
    // numbers.
    const EthicalCost c = py::unwrap(qor::compute_ethical_cost(phases, knm, n, params));
    // The field order reward, penalty, total, violations is the tuple order Python receives.
    return {c.reward, c.penalty, c.total, c.violations};
}

std::tuple<double, double, double, double, double> compute_ssgf_costs_fast(ArrayIn<double> w_flat,
                                                                           ArrayIn<double> phases, std::size_t n,
                                                                           double w1, double w2, double w3,
                                                                           double w4) {
    // The compiler builtin reports overflow instead of wrapping. For example, n = 2^32 on a 64-bit
    // size_t raises "n*n overflow in SSGF cost input" before any array is examined.
    std::size_t nn = 0;
    if (__builtin_mul_overflow(n, n, &nn)) py::value_error("n*n overflow in SSGF cost input");
    // Both lengths must match exactly, not just be long enough, and w_flat is checked before
    // phases.
    if (w_flat.size() != nn)
        py::value_error("w_flat length " + std::to_string(w_flat.size()) + " does not match n*n=" +
                        std::to_string(nn));
    if (phases.size() != n)
        py::value_error("phases length " + std::to_string(phases.size()) + " does not match n=" + std::to_string(n));
    // The finite scan runs only after both lengths are known to be right, so a wrong length is
    // reported before any non-finite value.
    if (!simd::all_finite(w_flat) || !simd::all_finite(phases))
        py::value_error("SSGF cost inputs must contain only finite values");
    // Writing the test as a negated conjunction makes NaN fail it. For example, w2 = 0.0 is
    // accepted, while w2 = -0.5 or NaN raises.
    for (const double w : {w1, w2, w3, w4})
        if (!(std::isfinite(w) && w >= 0.0)) py::value_error("SSGF weights must be finite non-negative values");
    // SsgfWeights is filled by position, so w1 to w4 must stay in this order to weight C1 to C4.
    const SsgfCosts c = py::unwrap(qor::compute_ssgf_costs(w_flat, phases, n, SsgfWeights{w1, w2, w3, w4}));
    return {c.c1, c.c2, c.c3, c.c4, c.u_total};
}

// Forwarded unchanged. Non-positive and NaN temperatures are handled inside the engine.
double boltzmann_weight_fast(double u_total, double temperature) {
    return qor::boltzmann_weight(u_total, temperature);
}

double effective_temperature_fast(ArrayIn<double> costs) { return qor::effective_temperature(costs); }

// The engine returns a new vector, so the caller's z array is not written.
std::vector<double> add_langevin_noise_fast(ArrayIn<double> z, double temperature, double dt, std::uint64_t seed) {
    return qor::add_langevin_noise(z, temperature, dt, seed);
}

// The stage code comes back as a small unsigned integer, which Python receives as an int.
std::uint8_t classify_sleep_stage_fast(double r, bool functional_desync) {
    return qor::classify_sleep_stage(r, functional_desync);
}

// stages must convert to a uint8 array. The engine searches only the shorter of the two arrays, so
// unequal lengths are not refused.
double ultradian_phase_fast(ArrayIn<double> timestamps, ArrayIn<std::uint8_t> stages) {
    return qor::ultradian_phase(timestamps, stages);
}

std::vector<double> twin_divergence_fast(ArrayIn<double> model_phases, ArrayIn<double> observed_phases,
                                         ArrayIn<double> model_order, ArrayIn<double> observed_order, std::size_t n,
                                         std::size_t w, std::size_t n_bins) {
    // The checks run in a fixed order: lengths first, then emptiness. For example, n = 0 with two
    // empty phase arrays passes the length test and then raises "model_phases must contain at
    // least one phase".
    if (model_phases.size() != n || observed_phases.size() != n) py::value_error("phase lengths must equal n");
    if (model_order.size() != w || observed_order.size() != w) py::value_error("order lengths must equal w");
    if (n == 0) py::value_error("model_phases must contain at least one phase");
    if (w == 0) py::value_error("model_order must contain at least one sample");
    // n_bins = 0 is refused because the phase histograms divide [0, 2*pi) into n_bins bins.
    if (n_bins == 0) py::value_error("n_bins must be a positive integer");
    const TwinDivergence d =
        py::unwrap(qor::twin_divergence(model_phases, observed_phases, model_order, observed_order, n_bins));
    // The two divergences go back as a two-element vector, so Python receives a float64 array [JS,
    // W1] rather than a tuple.
    return {d.js, d.wasserstein};
}

}  // namespace

void register_costs(py::Module& m) {
    using py::arg;
    m.def<&compute_ethical_cost_fast>(
        "compute_ethical_cost_fast",
        {"phases", "knm", "n", "alpha_r", "beta_k", "gamma_q", "nu_s", "kappa", "r_min", "connectivity_min",
         "max_coupling"},
        "Ethical cost of a network state. phases: float64 array (every entry is used); knm: flat row-major n*n "
        "float64 coupling matrix. With R = |sum exp(i*theta)| / n, lambda_2 the second smallest diagonal entry "
        "after largest-pivot Jacobi rotations of L (L_ij = -|K_ij|, L_ii = sum_j |K_ij|, not symmetrised; "
        "0 for n = 1, negative or NaN values taken as 0), rho the count of |K| > 1e-15 over all of knm divided "
        "by n*(n-1) (0 for n = 1) and sigma the standard deviation of the raw phase values about sum/n: "
        "reward = nu_s*sigma/(-pi) + beta_k*lambda_2/n + alpha_r*R + gamma_q*rho; "
        "penalty = kappa*(max(e_K,0)^2 + max(e_lambda,0)^2 + max(e_R,0)^2) with e_R = r_min - R, "
        "e_lambda = connectivity_min - lambda_2 and e_K = max(knm) - max_coupling when knm has a positive "
        "entry (NaN entries ignored), else 0; a NaN excess counts as 0. Returns (reward, penalty, "
        "total = 1 - reward + penalty, violations = number of excesses > 0); (0.0, 0.0, 1.0, 0) for n = 0. "
        "Raises ValueError when n >= 2 and knm holds fewer than n*n values. Meant for small networks: the "
        "iteration takes up to 100*n^2 rotations.");
    m.def<&compute_ssgf_costs_fast>(
        "compute_ssgf_costs_fast",
        {"w_flat", "phases", "n", arg("w1", 1.0), arg("w2", 0.5), arg("w3", 0.1), arg("w4", 0.1)},
        "SSGF cost terms of a coupling matrix W (w_flat: flat row-major n*n float64) and n phases (float64). "
        "Returns (C1, C2, C3, C4, U_total): C1 = 1 - R (R the order parameter, 0 with no phases), "
        "C2 = -lambda_2 (fiedler_value_fast of W), C3 = sum |W_ij| / n^2, C4 = ||W - W^T||_F / n, "
        "U_total = w1*C1 + w2*C2 + w3*C3 + w4*C4; (1.0, -0.0, 0.0, 0.0, w1) for n = 0. Raises ValueError, "
        "in this order, when n*n overflows, len(w_flat) != n*n, len(phases) != n, an input is not finite, or "
        "a weight is NaN, infinite or negative.");
    m.def<&boltzmann_weight_fast>(
        "boltzmann_weight_fast", {"u_total", "temperature"},
        "Boltzmann weight exp(-u_total/temperature) of a cost, with the exponent clamped to [-700, 700]. "
        "For temperature <= 0 the zero-temperature limit: 1.0 when u_total <= 0, else 0.0. Returns a float; "
        "NaN for a NaN temperature.");
    m.def<&effective_temperature_fast>(
        "effective_temperature_fast", {"costs"},
        "Effective temperature of a sample of costs (float64 array): the sample variance (divided by m - 1) "
        "over 2*|mean|. Returns a float; 0.0 for fewer than two costs or |mean| < 1e-30.");
    m.def<&add_langevin_noise_fast>(
        "add_langevin_noise_fast", {"z", "temperature", "dt", "seed"},
        "z (float64 array) plus Gaussian noise of standard deviation sqrt(2*temperature*dt). The noise is "
        "reproducible: a 64-bit linear congruential generator seeded with seed (unsigned 64-bit) gives two "
        "uniform draws per pair of positions (0, 1), (2, 3), ..., whose Box-Muller cosine and sine outputs "
        "go to the two positions (a lone last position uses the cosine). Returns a new float64 array of the "
        "length of z; an unchanged copy when temperature <= 0 or dt <= 0. z is not modified.");
    m.def<&classify_sleep_stage_fast>(
        "classify_sleep_stage_fast", {"r", "functional_desync"},
        "Sleep-stage code from the global order parameter r and a functional-desynchronisation flag (bool): "
        "3 for r >= 0.7, 2 for r >= 0.4, 4 (desynchronised) or 1 for r >= 0.3, 4 for r >= 0.2 when "
        "desynchronised, otherwise 0 (also for NaN). Returns an int.");
    m.def<&ultradian_phase_fast>(
        "ultradian_phase_fast", {"timestamps", "stages"},
        "Position within the 5400 s ultradian cycle: fmod(t_last - t_k, 5400) / 5400, with t_last the last "
        "timestamp and k the last epoch of stage code 3, searched within the shorter of timestamps (float64, "
        "seconds) and stages (uint8 stage codes). Returns a float in [0, 1) for non-decreasing timestamps "
        "(negative for a negative difference); 0.0 when no epoch has stage 3.");
    m.def<&twin_divergence_fast>(
        "twin_divergence_fast",
        {"model_phases", "observed_phases", "model_order", "observed_order", "n", "w", "n_bins"},
        "Divergence of a digital twin from the observed system. model_phases, observed_phases: n float64 "
        "phases each; model_order, observed_order: w float64 order-parameter samples each. Returns a float64 "
        "array [JS, W1]: the Jensen-Shannon divergence (natural log, in [0, ln 2]) of the two phase "
        "histograms over n_bins equal bins of [0, 2*pi) (phases wrapped with floor, NaN counted in bin 0), "
        "and the 1-Wasserstein distance mean|a_i - b_i| of the sorted samples (NaN if a sample is NaN). "
        "Raises ValueError, in this order, when a phase array is not of length n, an order array not of "
        "length w, n = 0, w = 0 or n_bins = 0.");
}

}  // namespace qor::bindings
