// Signal analysis: Poincare sections, dominant frequencies, analytic-signal
// phases, amplitude envelopes, carrier decoding and ordinal patterns.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/engine/carrier.hpp"
#include "qor/engine/envelope.hpp"
#include "qor/engine/freq_id.hpp"
#include "qor/engine/opt_entropy.hpp"
#include "qor/engine/phase_extract.hpp"
#include "qor/engine/poincare.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;
using Crossings = std::tuple<std::vector<double>, std::vector<double>, std::size_t>;

// The point and time vectors are moved out of the engine result, and the count is copied.
Crossings to_tuple(PoincareCrossings&& c) { return {std::move(c.points), std::move(c.times), c.count}; }

// Engine checks whose texts are this module's own messages: raised without
// the kind prefix of an engine error.
template <class T>
T unwrap_plain(Result<T>&& r) {
    // raise_plain raises the error's own text, while py::unwrap, used elsewhere in this file, adds
    // the kind prefix.
    if (!r) py::raise_plain(std::move(r).error());
    return std::move(r).value();
}

Crossings poincare_section_fast(ArrayIn<double> traj_flat, std::size_t t, std::size_t d, ArrayIn<double> normal,
                                double offset, const std::string& direction) {
    // direction is matched exactly and with case, so "Positive" falls through to the ValueError.
    CrossingDirection dir{};
    if (direction == "positive")
        dir = CrossingDirection::Positive;
    else if (direction == "negative")
        dir = CrossingDirection::Negative;
    else if (direction == "both")
        dir = CrossingDirection::Both;
    else
        py::value_error("direction must be 'positive', 'negative', or 'both'");
    // checked_mul refuses an overflowing t*d before any length is compared. For example, t = 4 and
    // d = 3 need exactly 12 values.
    const std::size_t td = py::checked_mul(t, d, "T*d");
    if (traj_flat.size() != td)
        py::value_error("trajectory length " + std::to_string(traj_flat.size()) + " != T*d = " + std::to_string(td));
    // normal must hold exactly d values, with no slack in either direction.
    if (normal.size() != d)
        py::value_error("normal length " + std::to_string(normal.size()) + " != d = " + std::to_string(d));
    // The engine's check of the normal's norm surfaces without a prefix, through unwrap_plain.
    return to_tuple(unwrap_plain(qor::poincare_section(traj_flat, t, d, normal, offset, dir)));
}

Crossings phase_poincare_fast(ArrayIn<double> phases_flat, std::size_t t, std::size_t n, std::size_t oscillator_idx,
                              double section_phase) {
    // The trajectory is time-major with n phases per sample, so t = 5 and n = 2 need exactly 10
    // values.
    const std::size_t tn = py::checked_mul(t, n, "T*N");
    if (phases_flat.size() != tn)
        py::value_error("phases length " + std::to_string(phases_flat.size()) + " != T*N = " + std::to_string(tn));
    // This check also rejects any index when n is 0.
    if (oscillator_idx >= n)
        py::value_error("oscillator_idx " + std::to_string(oscillator_idx) + " >= N = " + std::to_string(n));
    // The section starts from the reference oscillator's first phase.
    py::require(t >= 1, "t must be at least 1 (the first sample holds the reference phase)");
    // Unlike poincare_section_fast, engine errors here keep their kind prefix through py::unwrap.
    return to_tuple(py::unwrap(qor::phase_poincare(phases_flat, t, n, oscillator_idx, section_phase)));
}

std::vector<double> identify_frequencies_fast(ArrayIn<double> data, std::size_t n_ch, std::size_t n_samples,
                                              double fs) {
    // data may be longer than needed and only the first n_ch*n_samples values are used. For
    // example, with 2 channels of 100 samples, 250 values are accepted.
    const std::size_t needed = py::checked_mul(n_ch, n_samples, "n_ch*n_samples");
    if (data.size() < needed)
        py::value_error("data must hold at least n_ch*n_samples = " + std::to_string(needed) + " values, got " +
                        std::to_string(data.size()));
    // Engine failures keep their kind prefix here.
    return py::unwrap(qor::identify_frequencies(data, n_ch, n_samples, fs));
}

std::tuple<std::vector<double>, std::vector<double>, std::vector<double>, double> extract_phases_fast(
    ArrayIn<double> signal, double fs) {
    // extract_phases returns no Result, so this binding has no error path for data.
    AnalyticPhases r = qor::extract_phases(signal, fs);
    return {std::move(r.phases), std::move(r.amplitudes), std::move(r.inst_freq), r.dominant_freq};
}

std::vector<double> extract_envelope_fast(ArrayIn<double> amplitudes, std::size_t window) {
    // The engine's finite-value message is raised plain, so its text matches the docstring word
    // for word.
    return unwrap_plain(qor::extract_envelope(amplitudes, window));
}

double envelope_modulation_depth_fast(ArrayIn<double> envelope_arr) {
    // No check is made here; the engine handles an empty envelope.
    return qor::envelope_modulation_depth(envelope_arr);
}

std::vector<double> carrier_decode_fast(ArrayIn<double> z, ArrayIn<double> a, std::size_t n) {
    // Two checked multiplications guard n*n and then n*n*d, with d taken from z. For example, n =
    // 3 and d = 4 need at least 36 values in a.
    const std::size_t needed = py::checked_mul(py::checked_mul(n, n, "n*n"), z.size(), "n*n*d");
    if (a.size() < needed)
        py::value_error("a must hold at least n*n*d = " + std::to_string(needed) + " values, got " +
                        std::to_string(a.size()));
    // Surplus values in a are left for the engine to ignore, and its errors keep their prefix.
    return py::unwrap(qor::carrier_decode(z, a, n));
}

// Pattern indices are int64 Lehmer codes, which 20! is the last factorial to
// fit; a zero-length pattern has no meaning.
void require_dimension(std::size_t dimension) {
    // Both ends are refused before any pattern work. For example, 0 and 21 raise, while 1 and 20
    // pass.
    if (dimension == 0 || dimension > MAX_ORDINAL_DIMENSION)
        py::value_error("dimension must be between 1 and " + std::to_string(MAX_ORDINAL_DIMENSION) + ", got " +
                        std::to_string(dimension));
}

std::vector<std::int64_t> ordinal_pattern_sequence(ArrayIn<double> series, std::size_t dimension,
                                                   std::size_t delay) {
    // The dimension is validated before the engine sees it.
    require_dimension(dimension);
    return py::unwrap(qor::ordinal_pattern_sequence(series, dimension, delay));
}

double transition_entropy(ArrayIn<double> series, std::size_t dimension, std::size_t delay) {
    require_dimension(dimension);
    // This is the same dimension gate as ordinal_pattern_sequence, so both functions accept
    // exactly the same range.
    return py::unwrap(qor::transition_entropy(series, dimension, delay));
}

}  // namespace

void register_signal(py::Module& m) {
    // offset defaults to 0.0 and direction to 'positive', matching the exact strings parsed in
    // poincare_section_fast.
    m.def<&poincare_section_fast>(
        "poincare_section_fast",
        {"traj_flat", "t", "d", "normal", py::arg("offset", 0.0), py::arg("direction", "positive")},
        "Returns (crossings_flat, crossing_times, n_crossings).\n\n"
        "Crossings of the hyperplane normal . x = offset by a sampled trajectory. traj_flat is a float64 "
        "array of t*d values, point-major (component k of sample s at s*d + k); normal holds d values and is "
        "normalised. direction is 'positive' (signed distance goes from < 0 to >= 0), 'negative' (from > 0 "
        "to <= 0) or 'both' (strict sign change). Each crossing between samples s and s+1 is interpolated "
        "linearly at alpha = -sigma_s/(sigma_(s+1) - sigma_s) (0.5 for a step below 1e-15) and reported at time "
        "s + alpha. crossings_flat is a float64 array of n_crossings*d values, crossing_times a float64 array "
        "of n_crossings values, in increasing time; empty for t < 2. Raises ValueError for an unknown "
        "direction, a trajectory length other than t*d, a normal length other than d, or a normal of norm "
        "below 1e-15.");
    // oscillator_idx and section_phase default to the first oscillator and phase 0.
    m.def<&phase_poincare_fast>(
        "phase_poincare_fast",
        {"phases_flat", "t", "n", py::arg("oscillator_idx", 0), py::arg("section_phase", 0.0)},
        "Phase Poincare section: samples the whole phase vector each time oscillator oscillator_idx passes "
        "section_phase. phases_flat is a float64 array of t*n phases, time-major (oscillator i at sample s at "
        "s*n + i). The reference series is unwrapped; a crossing lies between s and s+1 when its phase "
        "relative to section_phase, taken in [0, 2*pi), falls from above pi to below pi. Every oscillator's raw "
        "phase is interpolated linearly at the crossing fraction alpha in [0, 1]. Returns (crossings_flat, "
        "crossing_times, n_crossings): a float64 array of n_crossings*n phases, the float64 crossing times "
        "s + alpha in increasing order, and their count; empty for t = 1. Raises ValueError for a length other "
        "than t*n, oscillator_idx >= n, or t = 0.");
    m.def<&identify_frequencies_fast>(
        "identify_frequencies_fast", {"data", "n_ch", "n_samples", "fs"},
        "Distinct dominant frequencies of a multichannel recording. data is a float64 array, channel-major "
        "(sample s of channel c at c*n_samples + s; values past n_ch*n_samples are ignored). Each channel's "
        "frequency is fs/m for the first peak m of its normalised autocorrelation after its first zero "
        "crossing, or 0.0 for a constant, too short (fewer than 6 samples) or peakless channel. Returns the "
        "frequencies as a float64 array in ascending order, dropping each one within fs/n_samples of the last "
        "one kept; empty when n_samples <= 2 or n_ch = 0. Raises ValueError when data holds fewer than "
        "n_ch*n_samples values.");
    m.def<&extract_phases_fast>(
        "extract_phases_fast", {"signal", "fs"},
        "Instantaneous phase, amplitude and frequency of a real signal through its analytic signal, using "
        "direct discrete Fourier transforms (O(N^2); meant for short signals). Returns (phases, amplitudes, "
        "inst_freq, dominant_freq): three float64 arrays of N values (phases in [0, 2*pi), amplitudes |z|, "
        "instantaneous frequency from the unwrapped phase in cycles per unit of fs, 0.0 at the first sample) "
        "and fs*D/N for the bin D in 1..N/2 of largest magnitude (the lowest on ties). Three empty arrays and "
        "0.0 when N <= 3.");
    m.def<&extract_envelope_fast>(
        "extract_envelope_fast", {"amplitudes", "window"},
        "Sliding root-mean-square envelope over a trailing window. Returns a float64 array of N values: "
        "element j >= window-1 is the RMS of amplitudes[j-window+1 .. j], and the first window-1 elements "
        "repeat the first full-window value. Empty input gives an empty array, window 0 a copy of the input, "
        "N < window N zeros. Raises ValueError \"amplitudes must contain only finite values\" for a NaN or "
        "infinite amplitude.");
    m.def<&envelope_modulation_depth_fast>(
        "envelope_modulation_depth_fast", {"envelope_arr"},
        "Relative modulation depth (max - min)/(max + min) of a float64 envelope array. Returns a float; 0.0 "
        "for an empty array or when max + min <= 0.");
    m.def<&carrier_decode_fast>(
        "carrier_decode_fast", {"z", "a", "n"},
        "Decodes a latent code z (float64, d values) into a non-negative n*n coupling matrix: cell r is "
        "softplus(sum_j a[r*d + j]*z[j]) (ln(e^s + 1), s itself above 20, 0 below -20), with a zero diagonal. "
        "a is the float64 decoder matrix of n*n rows of d columns, row-major; values past n*n*d are ignored. "
        "Returns a flat row-major float64 array of n*n values (every off-diagonal cell ln 2 when d = 0). "
        "Raises ValueError when a holds fewer than n*n*d values.");
    // The docstring's bound of 20 restates the limit that require_dimension enforces.
    m.def<&ordinal_pattern_sequence>(
        "ordinal_pattern_sequence", {"series", py::arg("dimension", 3), py::arg("delay", 1)},
        "Ordinal pattern of every window (x[i], x[i+delay], ..., x[i+(dimension-1)*delay]), i = 0 .. M-1 with "
        "M = max(0, N - delay*(dimension-1)), as its Lehmer-code index in 0 .. dimension!-1 (0 for an "
        "increasing window). Positions are ranked by repeated selection of the smallest value, ties to the "
        "earlier position; a NaN is taken only when it is the first unused position. Returns an int64 array "
        "of M indices. Raises ValueError unless 1 <= dimension <= 20 (dimension 0 is rejected).");
    m.def<&transition_entropy>(
        "transition_entropy", {"series", py::arg("dimension", 3), py::arg("delay", 1)},
        "Normalised Shannon entropy (nats) of the transitions between consecutive ordinal patterns (as in "
        "ordinal_pattern_sequence), divided by the logarithm of the number J of distinct transitions "
        "observed. Returns a float in [0, 1]; 0.0 with fewer than two patterns or when J = 1. Raises "
        "ValueError unless 1 <= dimension <= 20 (dimension 0 is rejected).");
}

}  // namespace qor::bindings
