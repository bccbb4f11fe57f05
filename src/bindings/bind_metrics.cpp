// Synchrony metrics over phase sets and phase histories: chimeras, layer
// coherence and regime labels, inter-trial coherence, phase-amplitude
// coupling, phase panels, winding numbers and entropies.
#include <string>
#include <tuple>

#include "frame/frame.hpp"
#include "qor/engine/chimera.hpp"
#include "qor/engine/entropy_prod.hpp"
#include "qor/engine/itpc.hpp"
#include "qor/engine/market.hpp"
#include "qor/engine/npe.hpp"
#include "qor/engine/pac.hpp"
#include "qor/engine/winding.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// The engines read `count` values of an array whose length the caller
// chose; a shorter array is refused here so that nothing is read past its
// end. `what` names the size, e.g. "n*n".
void require_length(const char* name, std::size_t size, std::size_t count, const char* what) {
    // Arrays longer than count pass, and only a short one raises. For example, name "knm", size
    // 10, count 16 and what "n*n" give "knm must hold at least n*n = 16 values, got 10".
    if (size < count)
        py::value_error(std::string(name) + " must hold at least " + what + " = " + std::to_string(count) +
                        " values, got " + std::to_string(size));
}

// ---- chimeras, layer coherence, regime labels ------------------------------

std::tuple<py::List<std::int64_t>, py::List<std::int64_t>, double, std::vector<double>> detect_chimera_fast(
    ArrayIn<double> phases, ArrayIn<double> knm, std::size_t n) {
    // With n = 4, phases needs at least 4 values and knm at least 16, and both are checked before
    // the engine reads them.
    require_length("phases", phases.size(), n, "n");
    // checked_mul guards n*n against overflow before the product is used as the required length.
    require_length("knm", knm.size(), py::checked_mul(n, n, "n*n"), "n*n");
    ChimeraResult r = qor::detect_chimera(phases, knm, n);
    // The coherent and incoherent index vectors are wrapped in py::List so Python receives lists,
    // while local_order is returned as a float64 array.
    return {py::List<std::int64_t>{std::move(r.coherent)}, py::List<std::int64_t>{std::move(r.incoherent)},
            r.chimera_index, std::move(r.local_order)};
}

// The indices arrive as a vector of unsigned integers converted by the binding layer.
// compute_layer_coherence_fast below instead takes an int64 array and tests the sign itself.
double layer_coherence(ArrayIn<double> phases, std::vector<std::uint64_t> indices) {
    return qor::layer_coherence(phases, indices);
}

double compute_layer_coherence_fast(ArrayIn<double> phases, ArrayIn<std::int64_t> indices) {
    std::vector<std::uint64_t> checked(indices.size());
    // Every index is checked before any coherence is computed, so indices [2, -1, 5] raise
    // "invalid index -1" and nothing is returned.
    for (std::size_t k = 0; k < indices.size(); ++k) {
        if (indices[k] < 0) py::value_error("invalid index " + std::to_string(indices[k]));
        // After the sign test the cast keeps the value unchanged. Indices past the end of phases
        // are left for qor::layer_coherence to skip.
        checked[k] = static_cast<std::uint64_t>(indices[k]);
    }
    return qor::layer_coherence(phases, checked);
}

// The labels come straight from qor::regime_labels, and the binding does not check the thresholds
// against each other.
std::vector<std::int32_t> detect_regimes_fast(ArrayIn<double> r, double sync_threshold, double desync_threshold) {
    return qor::regime_labels(r, sync_threshold, desync_threshold);
}

// ---- inter-trial phase coherence --------------------------------------------

void require_trials(const char* name, const ArrayIn<double>& phases, std::size_t n_trials, std::size_t n_timepoints) {
    // For example, n_trials = 10 and n_timepoints = 200 require at least 2000 phases. The product
    // is checked for overflow before it is compared with the length.
    require_length(name, phases.size(), py::checked_mul(n_trials, n_timepoints, "n_trials*n_timepoints"),
                   "n_trials*n_timepoints");
}

// Only the length is checked here, and trial-major indexing and the empty result for a zero count
// are handled by qor::compute_itpc.
std::vector<double> compute_itpc_fast(ArrayIn<double> phases_flat, std::size_t n_trials, std::size_t n_timepoints) {
    require_trials("phases_flat", phases_flat, n_trials, n_timepoints);
    return qor::compute_itpc(phases_flat, n_trials, n_timepoints);
}

// The pause indices are passed unchecked, and dropping negative or out-of-range entries is done by
// qor::itpc_persistence.
double itpc_persistence_fast(ArrayIn<double> phases_flat, std::size_t n_trials, std::size_t n_timepoints,
                             ArrayIn<std::int64_t> pause_indices) {
    require_trials("phases_flat", phases_flat, n_trials, n_timepoints);
    return qor::itpc_persistence(phases_flat, n_trials, n_timepoints, pause_indices);
}

// The frequencies are not validated here, and the engine returns 0.0 for a count of zero or a
// frequency <= 0.
double frequency_specificity_fast(ArrayIn<double> phases, std::size_t n_trials, std::size_t n_timepoints,
                                  double target_freq, double control_freq) {
    require_trials("phases", phases, n_trials, n_timepoints);
    return qor::frequency_specificity(phases, n_trials, n_timepoints, target_freq, control_freq);
}

// ---- phase-amplitude coupling -----------------------------------------------

double pac_modulation_index(ArrayIn<double> theta_low, ArrayIn<double> amp_high, std::size_t n_bins) {
    // The arrays are passed without length checks, since the engine uses only the first min(len)
    // samples of the two.
    return qor::modulation_index(theta_low, amp_high, n_bins);
}

std::vector<double> pac_matrix_compute(ArrayIn<double> phases, ArrayIn<double> amplitudes, std::size_t t,
                                       std::size_t n, std::size_t n_bins) {
    // Short arrays give zeros, but the n*n result itself must have a size.
    py::checked_mul(n, n, "n*n");
    return qor::pac_matrix(phases, amplitudes, t, n, n_bins);
}

// ---- phase panels ---------------------------------------------------------------

std::vector<double> market_order_parameter_fast(ArrayIn<double> phases_flat, std::size_t t, std::size_t n) {
    // With t = 100 and n = 10, phases_flat needs at least 1000 values, and the product is guarded
    // against overflow.
    require_length("phases_flat", phases_flat.size(), py::checked_mul(t, n, "t*n"), "t*n");
    return qor::market_order_parameter(phases_flat, t, n);
}

std::vector<double> market_plv_fast(ArrayIn<double> phases_flat, std::size_t t, std::size_t n, std::size_t window) {
    require_length("phases_flat", phases_flat.size(), py::checked_mul(t, n, "t*n"), "t*n");
    // The result size is checked only when the result can be non-empty, because t - window + 1
    // would underflow for window > t. For example, t = 100, window = 50 and n = 10 give 51 blocks
    // of 100, that is 5100 values.
    if (n != 0 && window != 0 && window <= t)
        py::checked_mul(t - window + 1, py::checked_mul(n, n, "n*n"), "(t - window + 1)*n*n");
    return qor::market_plv(phases_flat, t, n, window);
}

// ---- winding numbers and entropies ------------------------------------------

std::vector<std::int64_t> winding_numbers(ArrayIn<double> phases_history, std::size_t n_oscillators) {
    // The length rules come from the engine: the number of rows is len/n_oscillators, and a length
    // that is not a multiple gives zeros.
    return qor::winding_numbers(phases_history, n_oscillators);
}

// This is a pass-through, with no length or range checks on phases or max_radius at the binding.
double compute_npe(ArrayIn<double> phases, double max_radius) { return qor::compute_npe(phases, max_radius); }

// No lengths are checked here, and the engine returns 0.0 when omegas or knm does not match N =
// len(phases).
double entropy_production_rate(ArrayIn<double> phases, ArrayIn<double> omegas, ArrayIn<double> knm, double alpha,
                               double dt) {
    return qor::entropy_production_rate(phases, omegas, knm, alpha, dt);
}

// n_bins = 0 and an empty array are left to qor::phase_entropy, which gives 0.0 for them.
double entropy_from_phases_fast(ArrayIn<double> phases, std::size_t n_bins) {
    return qor::phase_entropy(phases, n_bins);
}

}  // namespace

void register_metrics(py::Module& m) {
    // Only this function checks both phases and knm against n, and it raises before the engine
    // reads past either array.
    m.def<&detect_chimera_fast>(
        "detect_chimera_fast", {"phases", "knm", "n"},
        "Chimera detection from local order parameters. phases: float64 array (at least n values), knm: flat "
        "row-major n*n float64 coupling matrix (at least n*n values; entries > 0 mark the neighbours of row "
        "i, the diagonal included, sizes do not weight). The local order of oscillator i is the length of the "
        "mean of exp(i(theta_j - theta_i)) over its neighbours (0.0 without neighbours, not clamped). "
        "Returns (coherent_indices, incoherent_indices, chimera_index, local_order). These are the ascending "
        "lists of indices with local order > 0.7 and < 0.3, the share of oscillators in between (0.0 for "
        "n = 0), and a float64 array of the n local orders. Raises ValueError when phases or knm is too "
        "short.");
    m.def<&layer_coherence>(
        "layer_coherence", {"phases", "indices"},
        "Order parameter R of a layer: the phases at the given non-negative indices (any sequence of ints), "
        "in order, indices beyond the end of phases skipped and duplicates counted each time. Returns R = "
        "min(1, |mean exp(i theta)|) as a float; 0.0 when no index remains.");
    m.def<&compute_layer_coherence_fast>(
        "compute_layer_coherence_fast", {"phases", "indices"},
        "Order parameter R of the phases at the int64 indices, as layer_coherence (indices beyond the end "
        "skipped, duplicates counted). Returns a float; 0.0 when no index remains. Raises ValueError "
        "\"invalid index {i}\" for the first negative index.");
    // The defaults 0.7 and 0.3 make r = 0.7 label 2, r = 0.5 label 1 and r = 0.3 label 0.
    m.def<&detect_regimes_fast>(
        "detect_regimes_fast", {"r", py::arg("sync_threshold", 0.7), py::arg("desync_threshold", 0.3)},
        "Regime label of every order-parameter value in the float64 array r: 2 when r >= sync_threshold, "
        "else 1 when r > desync_threshold or r is NaN, else 0. Returns a new int32 array of len(r) labels; "
        "the thresholds are not checked (the first test takes precedence).");
    m.def<&compute_itpc_fast>(
        "compute_itpc_fast", {"phases_flat", "n_trials", "n_timepoints"},
        "Inter-trial phase coherence over time. phases_flat: float64 array of n_trials*n_timepoints phases, "
        "trial-major (trial k, time t at k*n_timepoints + t; extra values ignored). Returns a float64 array "
        "of n_timepoints values |mean over trials of exp(i phi)| (not clamped); empty when either count is "
        "0, all ones for one trial. Raises ValueError when phases_flat is too short.");
    m.def<&itpc_persistence_fast>(
        "itpc_persistence_fast", {"phases_flat", "n_trials", "n_timepoints", "pause_indices"},
        "Mean inter-trial phase coherence over the pause time points given by the int64 array pause_indices "
        "(negative indices dropped, indices >= n_timepoints skipped, duplicates counted). phases_flat as in "
        "compute_itpc_fast. Returns a float; 0.0 when no index qualifies or either count is 0. Raises "
        "ValueError when phases_flat is too short.");
    m.def<&frequency_specificity_fast>(
        "frequency_specificity_fast", {"phases", "n_trials", "n_timepoints", "target_freq", "control_freq"},
        "Frequency specificity of entrainment: the mean ITPC of phases (trial-major as in compute_itpc_fast) "
        "over the mean ITPC of the phases scaled by control_freq/target_freq. Returns a float; 0.0 when "
        "either count is 0 or a frequency is <= 0 (NaN propagates); inf when the control entrainment is "
        "below 1e-12 and the target one is positive (0.0 if not). Raises ValueError when phases is too "
        "short.");
    m.def<&pac_modulation_index>(
        "pac_modulation_index", {"theta_low", "amp_high", "n_bins"},
        "Phase-amplitude modulation index: the normalised Kullback-Leibler distance from uniform of the mean "
        "amplitude of amp_high per phase bin of theta_low (n_bins equal bins over [0, 2*pi); phases wrapped "
        "by remainder, plus 2*pi when negative; the first min(len) samples of the two float64 arrays). "
        "Returns a float in [0, 1]; 0.0 for n_bins = 0, empty arrays or a total mean amplitude <= 0; NaN "
        "for n_bins = 1.");
    // Here, unlike the other panel functions, short arrays are not an error, and only an
    // overflowing n*n raises.
    m.def<&pac_matrix_compute>(
        "pac_matrix_compute", {"phases", "amplitudes", "t", "n", "n_bins"},
        "Modulation indices of all ordered oscillator pairs. phases and amplitudes: float64 arrays of t "
        "time-major steps of n oscillators (step k, oscillator i at k*n + i). Returns a flat row-major n*n "
        "float64 array whose entry i*n + j is the modulation index of the amplitudes of j over the phases "
        "of i (not symmetric); n*n zeros when t = 0 or either array holds fewer than t*n values. Raises "
        "ValueError when n*n overflows.");
    m.def<&market_order_parameter_fast>(
        "market_order_parameter_fast", {"phases_flat", "t", "n"},
        "Order parameter at every step of a phase panel. phases_flat: float64 array of t time-major steps of "
        "n series (step s, series i at s*n + i; extra values ignored). Returns a float64 array of t values "
        "R_s = |mean over series of exp(i theta)| (not clamped); empty when t or n is 0. Raises ValueError "
        "when phases_flat is too short.");
    // window defaults to 50, so a panel of 60 steps gives 11 blocks.
    m.def<&market_plv_fast>(
        "market_plv_fast", {"phases_flat", "t", "n", py::arg("window", 50)},
        "Sliding-window phase-locking values of all series pairs of a phase panel (phases_flat as in "
        "market_order_parameter_fast). Returns a float64 array of (t - window + 1) consecutive flat n*n "
        "blocks; block m holds |mean over steps m .. m+window-1 of exp(i(theta_j - theta_i))| at i*n + j "
        "(symmetric, diagonal 1 up to rounding). Empty when n or window is 0 or window > t. Raises "
        "ValueError when phases_flat is too short or the result size overflows.");
    m.def<&winding_numbers>(
        "winding_numbers", {"phases_history", "n_oscillators"},
        "Full turns made by each oscillator over a phase history: phases_history is a float64 array of T = "
        "len/n_oscillators time-major rows (row s, oscillator i at s*n_oscillators + i). Each step is taken "
        "as its principal value in (-pi, pi] and the winding number is floor(sum of steps / 2*pi). Returns "
        "a new int64 array of n_oscillators values (saturated; NaN gives 0); zeros when there is at most "
        "one row or the length is not a multiple of n_oscillators, empty for n_oscillators = 0.");
    m.def<&compute_npe>(
        "compute_npe", {"phases", py::arg("max_radius", 3.141592653589793)},
        "Normalised persistent entropy of a phase set: the single-linkage merge distances (lifetimes) of "
        "the phases under the circular distance |atan2(sin d, cos d)|, up to and including max_radius, "
        "give H = -sum p ln p with p = L / sum L over the positive lifetimes, divided by ln m for m >= 2 "
        "positive lifetimes. Returns a float in [0, 1]; 0.0 for at most one phase, no lifetime, a lifetime "
        "sum below 1e-15 or a single positive lifetime; NaN when a phase is NaN or infinite.");
    m.def<&entropy_production_rate>(
        "entropy_production_rate", {"phases", "omegas", "knm", "alpha", "dt"},
        "Entropy production rate of the Kuramoto flow: dt * sum_i v_i^2 with v_i = omegas[i] + (alpha/N) * "
        "sum_j knm[i*N + j] * sin(phases[j] - phases[i]), N = len(phases), knm the flat row-major N*N "
        "coupling matrix and alpha the global coupling strength. Returns a float; 0.0 when dt <= 0, N = 0, "
        "len(omegas) != N or len(knm) != N*N (a NaN dt gives NaN).");
    // With the default 36 bins, each bin is 10 degrees wide and the entropy is at most ln 36,
    // about 3.58 nats.
    m.def<&entropy_from_phases_fast>(
        "entropy_from_phases_fast", {"phases", py::arg("n_bins", 36)},
        "Shannon entropy in nats of the histogram of the phases in n_bins equal bins over [0, 2*pi) (phases "
        "wrapped as remainder(remainder(theta, 2*pi) + 2*pi, 2*pi); not normalised, at most ln n_bins). "
        "Returns a float; 0.0 for n_bins = 0 or no phases.");
}

}  // namespace qor::bindings
