// Oscillator phase extraction: analytic signals, event streams, symbolic
// state sequences and phase quality.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/oscillators/informational.hpp"
#include "qor/oscillators/physical.hpp"
#include "qor/oscillators/quality.hpp"
#include "qor/oscillators/symbolic.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

using py::ArrayIn;

// The array forms reduce indices modulo n_states as a signed 64-bit value;
// a larger count has no signed meaning, so it is refused rather than wrapped.
std::int64_t signed_n_states(std::uint64_t n_states) {
    // Any count up to 2**63 - 1 passes; 2**63 itself is reported as a ValueError carrying the
    // received value in its text.
    if (n_states > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        py::value_error("n_states must be below 2**63 = 9223372036854775808, got " + std::to_string(n_states));
    // The cast is exact here, because the check above has already bounded the value to the signed
    // range.
    return static_cast<std::int64_t>(n_states);
}

// The AnalyticState is flattened into a plain tuple. Its order (phase, omega, amplitude, quality)
// is the order the docstring of physical_extract documents, so the two must change together.
std::tuple<double, double, double, double> physical_extract(ArrayIn<double> real, ArrayIn<double> imag,
                                                            double sample_rate) {
    const AnalyticState s = qor::extract_from_analytic(real, imag, sample_rate);
    return {s.phase, s.omega, s.amplitude, s.quality};
}

// Only three fields go back to Python, because an event stream has no amplitude, unlike
// physical_extract.
std::tuple<double, double, double> event_phase(ArrayIn<double> timestamps) {
    const EventState s = qor::event_phase(timestamps);
    return {s.phase, s.omega, s.quality};
}

// The scalar form passes both unsigned values straight to the engine and applies no 2**63 limit,
// unlike the array forms.
double ring_phase(std::uint64_t state_index, std::uint64_t n_states) { return qor::ring_phase(state_index, n_states); }

// The ring formula is reused with walk_length as the ring size. For example, position 3 of
// walk_length 12 gives 3 * 2*pi / 12 = pi/2.
double graph_walk_phase(std::uint64_t position, std::uint64_t walk_length) {
    return qor::ring_phase(position, walk_length);
}

std::vector<double> ring_phases_fast(ArrayIn<std::int64_t> state_indices, std::uint64_t n_states) {
    // The signed check runs before the engine is called, so an n_states of 2**63 raises even for
    // an empty index array.
    return qor::ring_phases(state_indices, signed_n_states(n_states));
}

std::vector<double> graph_walk_phases_fast(ArrayIn<std::int64_t> state_indices, std::uint64_t n_states) {
    // n_states only matters for a single index, which gets its ring phase.
    const std::int64_t n = state_indices.size() == 1 ? signed_n_states(n_states) : 0;
    // With two or more indices, or none, 0 is passed and n_states is never checked. So n_states =
    // 2**63 raises for a one-element array but not for a two-element one.
    return qor::graph_walk_phases(state_indices, n);
}

double transition_quality(std::uint64_t step_size, std::uint64_t n_states) {
    // For example, step 3 with n_states 10 gives 1 - 2/10 = 0.8. Step 20 with n_states 10 gives
    // max(0.1, -0.9) = 0.1.
    return qor::transition_quality(step_size, n_states);
}

std::vector<double> transition_qualities_fast(ArrayIn<std::int64_t> state_indices, std::uint64_t n_states,
                                              double initial_quality) {
    // initial_quality becomes the first output element as given, so a NaN or infinity is refused
    // here before the engine runs.
    py::require(std::isfinite(initial_quality), "initial_quality must be a finite float");
    // Here n_states goes through unsigned and without the 2**63 check used by the ring forms.
    return qor::transition_qualities(state_indices, n_states, initial_quality);
}

PhaseQualityScorer make_scorer(double collapse_threshold, double min_quality) {
    // Neither threshold is checked. The defaults 0.1 and 0.3 come from the constructor
    // registration below.
    return PhaseQualityScorer{collapse_threshold, min_quality};
}

double scorer_score(const PhaseQualityScorer& self, std::vector<double> qualities, std::vector<double> amplitudes) {
    // Both Python sequences arrive as vector<double> copies. For example, qualities [0.5, 2.0]
    // with amplitudes [1, 3] score (0.5*1 + 1.0*3) / 4 = 0.875, since 2.0 is clamped to 1.
    return self.score(qualities, amplitudes);
}

bool scorer_is_collapsed(const PhaseQualityScorer& self, std::vector<double> qualities) {
    // For example, with five qualities the cut is 5 // 2 = 2. Three qualities below
    // collapse_threshold mean collapse, and two do not.
    return self.is_collapsed(qualities);
}

py::List<double> scorer_downweight_mask(const PhaseQualityScorer& self, std::vector<double> qualities) {
    // The mask is wrapped in py::List so that Python receives a list of floats rather than a numpy
    // array.
    return {self.downweight_mask(qualities)};
}

// ---- pickling ------------------------------------------------------------

void save_scorer(const PhaseQualityScorer& self, py::StateWriter& w) {
    // The write order, collapse_threshold then min_quality, must match the read order in
    // load_scorer.
    w.f64(self.collapse_threshold);
    w.f64(self.min_quality);
}

// Both thresholds are taken as given, as by the constructor.
PhaseQualityScorer load_scorer(py::StateReader& r) {
    // The values are read back in the order save_scorer wrote them; the names only tag each read.
    const double collapse_threshold = r.f64("collapse_threshold");
    const double min_quality = r.f64("min_quality");
    // As with make_scorer, nothing is validated, so non-finite thresholds survive a pickle round
    // trip.
    return PhaseQualityScorer{collapse_threshold, min_quality};
}

}  // namespace

void register_oscillators(py::Module& m) {
    using py::arg;

    m.def<&physical_extract>(
        "physical_extract", {"real", "imag", "sample_rate"},
        "Summary oscillator state of an analytic signal. real, imag: float64 arrays of the same length; "
        "sample_rate: samples per unit time (not validated; it scales omega). Returns (phase, omega, amplitude, "
        "quality): the phase of the last sample wrapped into [0, 2*pi), 2*pi times the median instantaneous "
        "frequency of the unwrapped phase (central differences inside, one-sided at the ends), the mean amplitude "
        "sqrt(real**2 + imag**2), and 1 - (population std / mean) of the amplitudes clamped to [0, 1]. "
        "(0.0, 0.0, 0.0, 0.0) when real is empty or imag has another length; omega 0.0 for one sample; quality "
        "0.0 when the mean amplitude is below 1e-15. Non-finite samples propagate as NaN; never raises for data.");
    m.def<&event_phase>(
        "event_phase", {"timestamps"},
        "Summary oscillator state of a stream of event times. timestamps: float64 array, strictly increasing. "
        "Returns (phase, omega, quality): omega = 2*pi times the median of the rates 1/interval, phase the phase "
        "of that rate accumulated over the observed span wrapped into [0, 2*pi), quality 1 / (1 + coefficient "
        "of variation of the intervals). (0.0, 0.0, 0.0) for fewer than two events, a non-finite time, times "
        "that are not strictly increasing, or streams whose rate, span or mean interval overflows a float.");
    m.def<&ring_phase>("ring_phase", {"state_index", "n_states"},
                       "Phase of a state on a ring of n_states states: fmod(state_index * 2*pi / n_states, 2*pi) "
                       "as a float; 0.0 when n_states is 0. Both arguments are non-negative integers.");
    m.def<&ring_phases_fast>(
        "ring_phases_fast", {"state_indices", "n_states"},
        "Ring phase of every state index. state_indices: int64 array; each index is first reduced into "
        "[0, n_states) (negative indices wrap from the top). Returns a new float64 array of the same length; "
        "all zeros when n_states is 0. Raises ValueError when n_states is 2**63 or more.");
    m.def<&graph_walk_phase>("graph_walk_phase", {"position", "walk_length"},
                             "Phase of a position along a walk: fmod(position * 2*pi / walk_length, 2*pi) as a "
                             "float; 0.0 when walk_length is 0.");
    m.def<&graph_walk_phases_fast>(
        "graph_walk_phases_fast", {"state_indices", "n_states"},
        "Phases of progress along a walk through states. state_indices: int64 array. Returns a new float64 "
        "array: the cumulative path length sum |s_i - s_(i-1)| (saturating at 2**64 - 1) times 2*pi over the "
        "total length (1 when the walk never moves), reduced by fmod 2*pi, so the first and last phases are 0. "
        "n_states is used only for a single index, which gets its ring phase (as ring_phases_fast; ValueError "
        "when n_states is 2**63 or more); empty for an empty array.");
    m.def<&transition_quality>("transition_quality", {"step_size", "n_states"},
                               "Quality of a transition of step_size states: 0.2 for 0, 1.0 for 1, otherwise "
                               "max(0.1, 1 - (step_size - 1) / n_states), or 0.1 when n_states is 0. Returns a float.");
    m.def<&transition_qualities_fast>(
        "transition_qualities_fast", {"state_indices", "n_states", "initial_quality"},
        "Transition quality along a state sequence. state_indices: int64 array. Returns a new float64 array of "
        "the same length: initial_quality first, then transition_quality(|s_i - s_(i-1)|, n_states). Raises "
        "ValueError \"initial_quality must be a finite float\" otherwise; empty for an empty array.");

    // The scorer class is registered after the free functions. Its constructor, methods and pickle
    // hooks are attached to c before c.finish().
    auto c = m.cls<PhaseQualityScorer>(
        "PyPhaseQualityScorer",
        "Aggregates per-channel phase qualities into a network score, a collapse flag and channel weights. "
        "collapse_threshold and min_quality are floats taken as given; a non-finite one makes the methods "
        "return their neutral answer.");
    c.constructor<&make_scorer>({arg("collapse_threshold", 0.1), arg("min_quality", 0.3)});
    c.method<&scorer_score>(
        "score", {"qualities", "amplitudes"},
        "Amplitude-weighted mean quality: sum(clamp(q, 0, 1) * max(a, 1e-12)) / sum(max(a, 1e-12)) over the "
        "positions both sequences have, skipping non-finite q or a. Returns a float; 0.0 for an empty sequence, "
        "a non-finite threshold or no usable position.");
    c.method<&scorer_is_collapsed>(
        "is_collapsed", {"qualities"},
        "True when strictly more than len(qualities) // 2 qualities are below collapse_threshold or not finite; "
        "also True for no qualities or a non-finite collapse_threshold.");
    c.method<&scorer_downweight_mask>(
        "downweight_mask", {"qualities"},
        "Per-channel weights as a list of floats of the same length: clamp(q, 0, 1) where q is finite and at "
        "least min_quality, else 0.0; all zeros when min_quality is not finite.");
    // The save_scorer/load_scorer pair carries exactly the two thresholds, which is the scorer's
    // entire constructor input.
    c.pickle<&save_scorer, &load_scorer>();
    c.finish();
}

}  // namespace qor::bindings
