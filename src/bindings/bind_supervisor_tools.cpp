// The supervisor's tools: Petri net, boundary observer, coherence monitor,
// action projector and active inference agent.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "qor/supervisor/active_inference.hpp"
#include "qor/supervisor/boundaries.hpp"
#include "qor/supervisor/coherence.hpp"
#include "qor/supervisor/petri_net.hpp"
#include "qor/supervisor/projector.hpp"
#include "qor/types/format.hpp"
#include "registry.hpp"
#include "supervisor_vocab.hpp"

namespace qor::bindings {
namespace {

// The three message lists of an observation, as Python lists.
struct ViolationLists {
    // Holds every message in the order the observer reported it; the two lists below hold the same
    // str objects, split by severity.
    py::Ref violations;
    py::Ref soft_violations;
    py::Ref hard_violations;
};

}  // namespace
}  // namespace qor::bindings

namespace qor::py {

template <>
struct RecordFields<bindings::ViolationLists> {
    // The keys are listed in the same order as the members tied in values, so each dict key is
    // paired with the list it names.
    static constexpr std::array<std::string_view, 3> keys = {"violations", "soft_violations", "hard_violations"};
    static auto values(const bindings::ViolationLists& v) {
        return std::tie(v.violations, v.soft_violations, v.hard_violations);
    }
};

// Severity is Hard only for the exact text "hard"; any other text, "Hard"
// included, is Soft, so no text is unknown.
template <>
struct EnumNames<Severity> {
    static constexpr std::string_view kind = "severity";
    static std::optional<Severity> parse(std::string_view text) {
        return text == "hard" ? Severity::Hard : Severity::Soft;
    }
};

// A boundary definition from its tuple (name, variable, lower, upper, severity).
template <>
struct Caster<BoundaryDef> {
    // The whole tuple is converted first, so a bad element is reported at w. lower and upper may
    // be None: ("t", "temp", None, 80.0, "hard") gives a hard boundary with only an upper limit.
    static BoundaryDef load(PyObject* o, const Where& w) {
        auto [name, variable, lower, upper, severity] =
            Caster<std::tuple<std::string, std::string, std::optional<double>, std::optional<double>, Severity>>::load(o, w);
        return BoundaryDef{std::move(name), std::move(variable), lower, upper, severity};
    }
};

// An arc straight from its tuple (place, weight).
template <>
struct Caster<Arc> {
    // Place and weight are taken in tuple order: ("idle", 2) is an arc on place idle with weight
    // 2.
    static Arc load(PyObject* o, const Where& w) {
        auto [place, weight] = Caster<std::tuple<std::string, std::uint32_t>>::load(o, w);
        return Arc{std::move(place), weight};
    }
};

}  // namespace qor::py

namespace qor::bindings {
namespace {

using py::Ref;

// ---- Petri net -----------------------------------------------------------

// The net, with its place and transition names as ready str objects: every
// query returns some of them, and reusing them saves creating a str for
// each name of each result.
struct PetriNetObject {
    PetriNet net;
    // One str per place, in net.places() order. petri_step looks these up by position in
    // StepResult::counts, so the two orders must agree.
    std::vector<Ref> place_strs;
    // One str per transition, in net.transitions() order. Both the fired index of a step and the
    // indices from enabled look up entries here.
    std::vector<Ref> transition_strs;
};

using TransitionTuple = std::tuple<std::string, std::vector<Arc>, std::vector<Arc>, std::optional<std::string>>;

PetriNetObject make_petri_net(std::vector<std::string> places, Ref transitions) {
    // Each tuple is converted and its guard parsed before the next one is
    // looked at, so a bad guard is reported before a later malformed tuple.
    std::vector<Transition> converted;
    // Reserves room for one converted Transition per item of the transitions sequence.
    py::reserve_items(transitions.get(), converted);
    // The Where label "transitions" goes with each item, so conversion and guard errors name the
    // argument they came from.
    py::for_each_item(transitions.get(), py::Where{"transitions"}, [&](PyObject* item, const py::Where& w) {
        auto [name, inputs, outputs, guard_text] = py::Caster<TransitionTuple>::load(item, w);
        // The guard starts empty and is set only when the tuple's fourth element is a str. With
        // None, the transition has no threshold guard.
        Transition t{std::move(name), std::move(inputs), std::move(outputs), std::nullopt};
        // A guard text that does not parse raises here, and nothing is added for that tuple.
        if (guard_text) t.guard = py::unwrap(parse_guard(*guard_text));
        converted.push_back(std::move(t));
    });
    // When PetriNet::create fails, unwrap raises before any str is built. The str lists are taken
    // from the created net, not from the arguments.
    PetriNetObject obj{py::unwrap(PetriNet::create(std::move(places), std::move(converted))), {}, {}};
    obj.place_strs = py::new_strs(obj.net.places());
    // Each transition contributes its name as a view. new_strs creates the str objects, so the
    // view need not outlive this call.
    obj.transition_strs = py::new_strs(obj.net.transitions(), [](const Transition& t) -> std::string_view { return t.name; });
    return obj;
}

Marking to_marking(py::Dict<std::string, std::uint32_t>&& tokens) {
    Marking m;
    // Each dict entry adds exactly one place, so the entry count is the size needed.
    m.reserve(tokens.entries.size());
    // Dict keys are distinct.
    for (auto& [place, count] : tokens.entries) m.add_distinct(std::move(place), count);
    return m;
}

Ref petri_enabled(const PetriNetObject& self, py::Dict<std::string, std::uint32_t> tokens,
                  py::Dict<std::string, double> ctx) {
    const Marking marking = to_marking(std::move(tokens));
    // enabled yields positions into the transition list. shared_list returns the prebuilt strs at
    // those positions, so each returned name is the same object found in transition_names.
    return py::shared_list(self.transition_strs, self.net.enabled(marking, ctx.entries));
}

std::tuple<Ref, Ref> petri_step(const PetriNetObject& self, py::Dict<std::string, std::uint32_t> tokens,
                                py::Dict<std::string, double> ctx) {
    const Marking marking = to_marking(std::move(tokens));
    // result.counts holds one count per place in place order. result.fired is the position of the
    // fired transition, or empty when none fired.
    const PetriNet::StepResult result = self.net.step(marking, ctx.entries);
    // The new marking lists the places in place order; names that are not
    // places are not returned.
    Ref dict = Ref::steal(py::check(PyDict_New()));
    for (std::size_t i = 0; i < result.counts.size(); ++i) {
        // Places with zero tokens are left out. With places a, b, c and counts {2, 0, 1}, the dict
        // is {"a": 2, "c": 1}.
        if (result.counts[i] == 0) continue;
        Ref count = Ref::steal(py::check(PyLong_FromUnsignedLong(result.counts[i])));
        // PyDict_SetItem takes its own references to key and value, so the count Ref still drops
        // its reference at the end of the iteration.
        if (PyDict_SetItem(dict.get(), self.place_strs[i].get(), count.get()) < 0) py::throw_current();
    }
    // The fired name shares the prebuilt str. Py_None is borrowed, and the Ref keeps its own
    // reference for the returned tuple.
    Ref fired = result.fired ? self.transition_strs[*result.fired] : Ref::borrow(Py_None);
    return {std::move(dict), std::move(fired)};
}

// The net itself is not consulted. The names come only from the token dict, through the static
// active_places.
Ref petri_active_places(const PetriNetObject&, py::Dict<std::string, std::uint32_t> tokens) {
    const Marking marking = to_marking(std::move(tokens));
    const std::vector<std::string_view> names = PetriNet::active_places(marking);
    // A new str is made for each name, because these names need not be places and so may have no
    // prebuilt str.
    return py::new_list(names.size(), [&](std::size_t k) { return py::new_str(names[k]); });
}

// Returns a new list that shares the prebuilt place strs.
Ref petri_place_names(const PetriNetObject& self) { return py::shared_list(self.place_strs); }
Ref petri_transition_names(const PetriNetObject& self) { return py::shared_list(self.transition_strs); }

// ---- boundary observer ---------------------------------------------------

BoundaryObserver make_boundary_observer() { return BoundaryObserver{}; }

Ref boundary_observe(const BoundaryObserver& self, std::vector<BoundaryDef> defs, py::Dict<std::string, double> values) {
    const BoundaryState state = self.observe(defs, values.entries);
    // Every message is in `violations` and, in the same order, in one of the
    // severity lists: each str is created once and shared by both lists.
    const auto size = [](const std::vector<std::string>& v) { return static_cast<Py_ssize_t>(v.size()); };
    // Each list is created at its final length. PyList_New leaves the slots empty, and the loop
    // below fills every slot or the check after it throws.
    Ref lists[3] = {Ref::steal(py::check(PyList_New(size(state.violations)))),
                    Ref::steal(py::check(PyList_New(size(state.soft_violations)))),
                    Ref::steal(py::check(PyList_New(size(state.hard_violations))))};
    // Cursors into the soft and hard lists, advanced as each message is filed.
    std::size_t soft = 0, hard = 0;
    for (std::size_t k = 0; k < state.violations.size(); ++k) {
        Ref text = py::new_str(state.violations[k]);
        // A message is filed as soft when it equals the next soft message, and otherwise as the
        // next hard one. With violations [x, y, z], soft [y] and hard [x, z], x goes to hard[0], y
        // to soft[0] and z to hard[1].
        if (soft < state.soft_violations.size() && state.soft_violations[soft] == state.violations[k])
            PyList_SET_ITEM(lists[1].get(), static_cast<Py_ssize_t>(soft++), Py_NewRef(text.get()));
        else if (hard < state.hard_violations.size())
            PyList_SET_ITEM(lists[2].get(), static_cast<Py_ssize_t>(hard++), Py_NewRef(text.get()));
        // PyList_SET_ITEM steals a reference. release hands text's own reference to the full list,
        // while Py_NewRef above added the second reference for the severity list.
        PyList_SET_ITEM(lists[0].get(), static_cast<Py_ssize_t>(k), text.release());
    }
    // Only a state not built by the observer could leave a slot unfilled.
    if (soft != state.soft_violations.size() || hard != state.hard_violations.size())
        throw std::logic_error("boundary state lists do not partition the violations");
    // Produces a dict with the keys violations, soft_violations and hard_violations.
    return py::record_dict(ViolationLists{std::move(lists[0]), std::move(lists[1]), std::move(lists[2])});
}

// ---- coherence monitor ---------------------------------------------------

CoherenceMonitor make_coherence_monitor(std::vector<std::size_t> good_layers, std::vector<std::size_t> bad_layers) {
    // The two index lists are passed through unchanged. Handling of repeated and shared indices is
    // the monitor's own, as the class docstring states.
    return CoherenceMonitor(good_layers, bad_layers);
}

double coherence_r_good(const CoherenceMonitor& self, std::vector<double> layer_rs) {
    // Only the per-layer R values are filled in, which is all the good and bad means need.
    return self.r_good(make_upde_state(layer_rs));
}

double coherence_r_bad(const CoherenceMonitor& self, std::vector<double> layer_rs) {
    return self.r_bad(make_upde_state(layer_rs));
}

py::List<std::tuple<std::size_t, std::size_t>> coherence_phase_lock(const CoherenceMonitor&, std::vector<double> layer_rs,
                                                                     std::vector<double> psi_values,
                                                                     std::vector<double> cross_layer_alignment,
                                                                     double threshold) {
    // The alignment matrix is flattened, with entry i*n + j for layers i and j, where n is the
    // length of layer_rs.
    const UPDEState state = make_upde_state(layer_rs, psi_values, cross_layer_alignment);
    py::List<std::tuple<std::size_t, std::size_t>> out;
    // Each pair found is copied into the returned list as a tuple (i, j).
    for (const auto& [i, j] : phase_locked_pairs(state, threshold)) out.items.emplace_back(i, j);
    return out;
}

// ---- action projector ----------------------------------------------------

// warnings.warn(message), called with the message as its single argument. A
// failure to issue it (warnings configured as errors, a replaced warn
// function that raises) is discarded: a configuration warning must not stop
// the construction it reports on.
void warn_through_warnings_module(PyObject* warnings, const std::string& message) noexcept {
    // When warn cannot be looked up, this Ref is empty and a Python error is pending. The steps
    // below are then skipped, and the error is cleared at the end.
    Ref warn = Ref::steal(PyObject_GetAttrString(warnings, "warn"));
    // The "replace" handler turns bytes of the message that are not valid UTF-8 into replacement
    // characters, so a knob name with such bytes still produces a warning.
    Ref text = warn ? Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"))
                    : Ref();  // not new_str: this function must not throw
    // warn is called only when both the function and the text were obtained.
    Ref result = text ? Ref::steal(PyObject_CallOneArg(warn.get(), text.get())) : Ref();
    // Any failure in the chain leaves a Python error set. Clearing it means the caller resumes
    // with no pending error.
    if (!result) PyErr_Clear();
}

ActionProjector make_action_projector(py::Dict<std::string, double> rate_limits,
                                      py::Dict<std::string, std::tuple<double, double>> value_bounds) {
    // The import itself is not optional: its failure is raised.
    Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
    if (!warnings) py::throw_current();
    ActionProjector projector;
    // Each entry is looked up by knob text. An unknown key is warned about and skipped, and does
    // not abort the constructor.
    for (const auto& [key, limit] : rate_limits.entries) {
        const std::optional<Knob> knob = knob_from_name(key);
        if (!knob) {
            warn_through_warnings_module(warnings.get(), "PyActionProjector: ignoring unknown knob " + quoted(key) + " in rate_limits");
            continue;
        }
        projector.set_rate_limit(*knob, limit);  // invalid limits are dropped silently
    }
    for (const auto& [key, bounds] : value_bounds.entries) {
        const std::optional<Knob> knob = knob_from_name(key);
        if (!knob) {
            warn_through_warnings_module(warnings.get(), "PyActionProjector: ignoring unknown knob " + quoted(key) + " in value_bounds");
            continue;
        }
        // The tuple is read as (lower, upper). Whether a pair is accepted is left to set_bounds.
        projector.set_bounds(*knob, std::get<0>(bounds), std::get<1>(bounds));
    }
    return projector;
}

// The knob is matched after all arguments are converted, so a bad value
// argument is reported as such even with an unknown knob.
double projector_project(const ActionProjector& self, py::EnumText<Knob> knob, double value, double previous_value) {
    // knob.value is the Knob parsed from the text argument.
    return self.project(knob.value, value, previous_value);
}

// ---- active inference agent ----------------------------------------------

Result<ActiveInferenceAgent> make_agent(std::uint64_t n_hidden, double target_r, double lr) {
    // Checking n_hidden, target_r and lr is left to ActiveInferenceAgent::create.
    return ActiveInferenceAgent::create(n_hidden, target_r, lr);
}

std::tuple<double, double> agent_control(ActiveInferenceAgent& self, std::optional<py::ArrayCopy<double>> phases,
                                         std::optional<double> r_obs, std::optional<double> psi_obs, double /*dt*/) {
    // When phases is given, it alone drives the result and r_obs and psi_obs are ignored.
    // Otherwise the two summaries are passed on as optionals, and their defaults are applied by
    // the agent.
    const auto [strength, phase] = phases ? self.control(phases->values) : self.control_from_summary(r_obs, psi_obs);
    return {strength, phase};
}

double agent_get_target_r(const ActiveInferenceAgent& self) { return self.target_r(); }
// The value is stored as given. The property docstring promises that any float is accepted.
void agent_set_target_r(ActiveInferenceAgent& self, double target_r) { self.set_target_r(target_r); }

}  // namespace

void register_supervisor_tools(py::Module& m) {
    using py::arg;

    {
        auto c = m.cls<PetriNetObject>(
            "PyPetriNet",
            "Place/transition net with optional threshold guards ('metric op threshold') on transitions.\n\n"
            "places: place names in order. transitions: tuples (name, input arcs, output arcs, guard), the arcs "
            "lists of (place, weight) and the guard a str or None. The net holds no marking: every query takes "
            "the token counts and the metric context.");
        // Construction runs make_petri_net, so a bad transition tuple or guard, or a net that
        // create refuses, raises from the constructor.
        c.constructor<&make_petri_net>({"places", "transitions"});
        c.method<&petri_step>("step", {"tokens", "ctx"},
                              "Step: fire first enabled transition. Returns (tokens_dict, fired_name_or_none).");
        c.method<&petri_enabled>("enabled", {"tokens", "ctx"}, "Return names of all enabled transitions.");
        c.method<&petri_active_places>("active_places", {"tokens"},
                                       "Return the names in tokens whose count is non-zero, places or not.");
        c.property<&petri_place_names>("place_names", "Place names in order.");
        c.property<&petri_transition_names>("transition_names", "Transition names in order.");
        c.finish();
    }
    {
        auto c = m.cls<BoundaryObserver>("PyBoundaryObserver",
                                         "Checks named variables against declared safe ranges and files every "
                                         "violation as soft or hard.");
        c.constructor<&make_boundary_observer>({});
        c.method<&boundary_observe>(
            "observe", {"defs", "values"},
            "Observe boundary violations. Returns dict with violations, soft_violations, hard_violations.");
        c.finish();
    }
    {
        auto c = m.cls<CoherenceMonitor>(
            "PyCoherenceMonitor",
            "Mean order parameter over a good and a bad set of layer indices, and phase-locked layer pairs. "
            "Repeated indices are dropped; a layer in both lists is good only.");
        c.constructor<&make_coherence_monitor>({"good_layers", "bad_layers"});
        c.method<&coherence_r_good>("compute_r_good", {"layer_rs"},
                                    "Mean R over the good layers present in layer_rs; 0.0 when there is none.");
        c.method<&coherence_r_bad>("compute_r_bad", {"layer_rs"},
                                   "Mean R over the bad layers present in layer_rs; 0.0 when there is none.");
        c.method<&coherence_phase_lock>(
            "detect_phase_lock", {"layer_rs", "psi_values", "cross_layer_alignment", "threshold"},
            "Detect phase-locked layer pairs from cross-layer alignment matrix.\n\n"
            "psi_values: per-layer mean phase (same length as layer_rs).\n"
            "cross_layer_alignment: flattened n x n PLV matrix.\n"
            "Returns the pairs (i, j), i < j, whose entry i*n + j is >= threshold; [] when the threshold is not "
            "finite or the matrix does not hold n*n entries.");
        c.finish();
    }
    {
        auto c = m.cls<ActionProjector>(
            "PyActionProjector",
            "Projects a proposed knob value onto its bounds and its maximum change per application.\n\n"
            "rate_limits: knob text -> maximum absolute change; value_bounds: knob text -> (lower, upper). "
            "Unknown knobs are skipped with a warning, invalid limits and bounds silently.");
        c.constructor<&make_action_projector>({"rate_limits", "value_bounds"});
        c.method<&projector_project>(
            "project", {"knob", "value", "previous_value"},
            "Clamp value into the knob's bounds, limit the step from previous_value, clamp again. "
            "Returns 0.0 (clamped into the bounds, which it never leaves) when value or previous_value "
            "is not finite.");
        c.finish();
    }
    {
        auto c = m.cls<ActiveInferenceAgent>(
            "PyActiveInferenceAgent",
            "Controller for a target order parameter: answers each observation with a drive strength in [0, 5] "
            "and a drive phase.");
        // The defaults give a 4-hidden-unit agent aiming at R = 0.5 with learning rate 1.0 when no
        // arguments are passed.
        c.constructor<&make_agent>({arg("n_hidden", 4), arg("target_r", 0.5), arg("lr", 1.0)});
        // All three observation arguments default to None, so control() with no arguments takes
        // the summary path with r_obs equal to target_r.
        c.method<&agent_control>(
            "control", {arg("phases", py::none), arg("r_obs", py::none), arg("psi_obs", py::none), arg("dt", 0.0)},
            "Returns (strength, phase). With phases: e = target_r - R, strength clamp(10*e, 0, 5), phase psi "
            "at or above target and psi + pi (wrapped) below; (0.0, 0.0) for empty or non-finite phases. "
            "Without phases, from r_obs (default target_r) and psi_obs (default 0.0): d = r_obs - target_r, "
            "strength clamp(10*lr*|d|, 0, 5), phase psi_obs + pi (wrapped) above target, psi_obs as given "
            "otherwise. dt is accepted and not used.");
        // target_r is readable and writable. Reads go through the getter and assignments through
        // agent_set_target_r.
        c.property<&agent_get_target_r, &agent_set_target_r>("target_r",
                                                             "Desired order parameter; assignment stores any float.");
        c.finish();
    }
}

}  // namespace qor::bindings
