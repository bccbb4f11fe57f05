// The Petri net class.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "qor/supervisor/petri_net.hpp"
#include "registry.hpp"

namespace qor::py {

// An arc straight from its tuple (place, weight).
template <>
struct Caster<Arc> {
    // The object is decoded as a (str, uint32) tuple first, so a wrong shape or an out-of-range
    // weight is reported by the tuple caster. Only then is the place name moved into the Arc.
    static Arc load(PyObject* o, const Where& w) {
        auto [place, weight] = Caster<std::tuple<std::string, std::uint32_t>>::load(o, w);
        return Arc{std::move(place), weight};
    }
    // The tuple's type text is reused, so signatures and conversion errors describe an arc as a
    // (str, int) tuple.
    static std::string arg_type() { return Caster<std::tuple<std::string, std::uint32_t>>::arg_type(); }
};

}  // namespace qor::py

namespace qor::bindings {
namespace {

using py::Ref;

// The net, with its place and transition names as ready str objects: every
// query returns some of them, and reusing them saves creating a str for
// each name of each result.
struct PetriNetObject {
    // The net is the single source of order for both caches below, which are built from it after
    // creation.
    PetriNet net;
    // place_strs[i] names net.places()[i]; petri_step relies on this to label result.counts[i].
    std::vector<Ref> place_strs;
    // transition_strs[i] names net.transitions()[i]; the indices from enabled() and step() are
    // looked up here.
    std::vector<Ref> transition_strs;
};

using TransitionTuple = std::tuple<std::string, std::vector<Arc>, std::vector<Arc>, std::optional<std::string>>;

// This is declared ahead so that make_petri_net and load_state share one construction path.
PetriNetObject make_petri_net_from(std::vector<std::string> places, std::vector<Transition> converted);

PetriNetObject make_petri_net(std::vector<std::string> places, Ref transitions) {
    // Each tuple is converted and its guard parsed before the next one is
    // looked at, so a bad guard is reported before a later malformed tuple.
    std::vector<Transition> converted;
    // Room for all transitions is reserved once, up front.
    py::reserve_items(transitions.get(), converted);
    py::for_each_item(transitions.get(), py::Where{"transitions"}, [&](PyObject* item, const py::Where& w) {
        auto [name, inputs, outputs, guard_text] = py::Caster<TransitionTuple>::load(item, w);
        Transition t{std::move(name), std::move(inputs), std::move(outputs), std::nullopt};
        // A guard is parsed only when the fourth element is a str. A parse failure becomes an
        // exception through unwrap and stops the loop.
        if (guard_text) t.guard = py::unwrap(parse_guard(*guard_text));
        converted.push_back(std::move(t));
    });
    // Cross-checks between places and transitions happen only after every tuple has converted.
    return make_petri_net_from(std::move(places), std::move(converted));
}

PetriNetObject make_petri_net_from(std::vector<std::string> places, std::vector<Transition> converted) {
    // PetriNet::create validates the whole net, and a failure raises through unwrap. The str
    // caches are filled afterwards from the net's own stored order, so they stay index-aligned
    // with it.
    PetriNetObject obj{py::unwrap(PetriNet::create(std::move(places), std::move(converted))), {}, {}};
    obj.place_strs = py::new_strs(obj.net.places());
    // Transition names are taken from each Transition's name field in net order.
    obj.transition_strs =
        py::new_strs(obj.net.transitions(), [](const Transition& t) -> std::string_view { return t.name; });
    return obj;
}

Marking to_marking(py::Dict<std::string, std::uint32_t>&& tokens) {
    // Keys are moved out of the dict into the marking, and reserving once avoids regrowth.
    Marking m;
    m.reserve(tokens.entries.size());
    // Dict keys are distinct.
    for (auto& [place, count] : tokens.entries) m.add_distinct(std::move(place), count);
    return m;
}

Ref petri_enabled(const PetriNetObject& self, py::Dict<std::string, std::uint32_t> tokens,
                  py::Dict<std::string, double> ctx) {
    const Marking marking = to_marking(std::move(tokens));
    // The returned list reuses the cached str objects at the indices enabled() returns, so no new
    // strings are made.
    return py::shared_list(self.transition_strs, self.net.enabled(marking, ctx.entries));
}

std::tuple<Ref, Ref> petri_step(const PetriNetObject& self, py::Dict<std::string, std::uint32_t> tokens,
                                py::Dict<std::string, double> ctx) {
    const Marking marking = to_marking(std::move(tokens));
    // result.counts holds one count per place in place order, and result.fired holds an optional
    // transition index.
    const PetriNet::StepResult result = self.net.step(marking, ctx.entries);
    // The new marking lists the places in place order; names that are not
    // places are not returned.
    Ref dict = Ref::steal(py::check(PyDict_New()));
    // Zero counts are skipped, so empty places are absent. For example, counts [2, 0, 1] over
    // places a, b, c give {'a': 2, 'c': 1}.
    for (std::size_t i = 0; i < result.counts.size(); ++i) {
        if (result.counts[i] == 0) continue;
        // py::check turns a NULL from the allocation into a raised error.
        Ref count = Ref::steal(py::check(PyLong_FromUnsignedLong(result.counts[i])));
        // PyDict_SetItem adds its own references, so the Ref objects still release theirs. A
        // negative return means a Python error is set.
        if (PyDict_SetItem(dict.get(), self.place_strs[i].get(), count.get()) < 0) py::throw_current();
    }
    // None is borrowed when nothing fired; otherwise the cached name of the fired transition is
    // returned.
    Ref fired = result.fired ? self.transition_strs[*result.fired] : Ref::borrow(Py_None);
    return {std::move(dict), std::move(fired)};
}

// The net is not consulted, since active_places is static and reads only the marking. That is why
// names that are not places can appear.
Ref petri_active_places(const PetriNetObject&, py::Dict<std::string, std::uint32_t> tokens) {
    const Marking marking = to_marking(std::move(tokens));
    const std::vector<std::string_view> names = PetriNet::active_places(marking);
    // Fresh str objects are built here because these names need not be places and have no cached
    // str.
    return py::new_list(names.size(), [&](std::size_t k) { return py::new_str(names[k]); });
}

// Both properties share the cached str objects rather than making new strings.
Ref petri_place_names(const PetriNetObject& self) { return py::shared_list(self.place_strs); }
Ref petri_transition_names(const PetriNetObject& self) { return py::shared_list(self.transition_strs); }

// ---- pickling ------------------------------------------------------------

// The places, then per transition (name, inputs, outputs, has guard, metric,
// op, threshold); the net is validated again on loading.
void save_arcs(py::StateWriter& w, const std::vector<Arc>& arcs) {
    // Each arc becomes its own nested record (place text, weight as u64), and all of them are
    // collected in one nested list record.
    py::StateWriter list;
    for (const Arc& a : arcs) {
        py::StateWriter arc;
        arc.text(a.place);
        arc.u64(a.weight);
        list.nested(std::move(arc));
    }
    w.nested(std::move(list));
}

std::vector<Arc> load_arcs(py::StateReader& r, const char* item) {
    py::StateReader list = r.nested(item);
    std::vector<Arc> arcs;
    // Arc records are read until the nested list is exhausted; an empty list yields no arcs.
    while (!list.at_end()) {
        py::StateReader arc = list.nested("arc");
        Arc a;
        a.place = arc.text("place");
        const std::uint64_t weight = arc.u64("weight");
        // The weight is stored as u64, but Arc holds a uint32. Larger values are reported as
        // invalid rather than truncated, so 4294967296 is refused.
        if (weight > UINT32_MAX) arc.invalid("weight is out of range");
        a.weight = static_cast<std::uint32_t>(weight);
        // The arc record is closed after exactly its two fields.
        arc.end();
        arcs.push_back(std::move(a));
    }
    return arcs;
}

void save_state(const PetriNetObject& self, py::StateWriter& w) {
    py::StateWriter places;
    for (const std::string& p : self.net.places()) places.text(p);
    w.nested(std::move(places));
    py::StateWriter transitions;
    for (const Transition& t : self.net.transitions()) {
        py::StateWriter tw;
        tw.text(t.name);
        save_arcs(tw, t.inputs);
        save_arcs(tw, t.outputs);
        // All seven fields are written even without a guard, using an empty metric, Gt and 0.0 as
        // placeholders, so every transition record has the same layout.
        tw.flag(t.guard.has_value());
        tw.text(t.guard ? t.guard->metric : std::string());
        // The op is stored as text, and load_state turns it back into a CompareOp with
        // compare_op_from_text.
        tw.text(compare_op_text(t.guard ? t.guard->op : CompareOp::Gt));
        tw.f64(t.guard ? t.guard->threshold : 0.0);
        transitions.nested(std::move(tw));
    }
    w.nested(std::move(transitions));
}

PetriNetObject load_state(py::StateReader& r) {
    py::StateReader places_r = r.nested("places");
    std::vector<std::string> places;
    while (!places_r.at_end()) places.push_back(places_r.text("place"));
    py::StateReader transitions_r = r.nested("transitions");
    std::vector<Transition> transitions;
    while (!transitions_r.at_end()) {
        py::StateReader tr = transitions_r.nested("transition");
        Transition t;
        t.name = tr.text("name");
        t.inputs = load_arcs(tr, "inputs");
        t.outputs = load_arcs(tr, "outputs");
        // The guard fields are read whether or not has_guard is set, because save_state always
        // writes the placeholders.
        const bool has_guard = tr.flag("has_guard");
        Guard g;
        g.metric = tr.text("metric");
        const std::string op = tr.text("op");
        g.threshold = tr.f64("threshold");
        // The op text is parsed only after the transition record has been closed.
        tr.end();
        const std::optional<CompareOp> parsed = compare_op_from_text(op);
        // An unrecognised op is rejected even when has_guard is false, so the placeholder op text
        // must itself parse.
        if (!parsed) tr.invalid("unknown op '" + op + "'");
        g.op = *parsed;
        // The placeholder guard is discarded unless the flag was set.
        if (has_guard) t.guard = std::move(g);
        transitions.push_back(std::move(t));
    }
    // Loading goes through make_petri_net_from, so PetriNet::create validates the net again and
    // the str caches are rebuilt.
    return make_petri_net_from(std::move(places), std::move(transitions));
}

}  // namespace

void register_petri_net(py::Module& m) {
    auto c = m.cls<PetriNetObject>(
        "PyPetriNet",
        "Place/transition net with optional threshold guards ('metric op threshold') on transitions.\n\n"
        "places: place names in order. transitions: tuples (name, input arcs, output arcs, guard), the arcs "
        "lists of (place, weight) and the guard a str or None. The net holds no marking: every query takes "
        "the token counts and the metric context.");
    // The constructor converts the transitions tuple by tuple through make_petri_net.
    c.constructor<&make_petri_net>({"places", "transitions"});
    c.method<&petri_step>("step", {"tokens", "ctx"},
                          "Step: fire first enabled transition. Returns (tokens_dict, fired_name_or_none).");
    c.method<&petri_enabled>("enabled", {"tokens", "ctx"}, "Return names of all enabled transitions.");
    c.method<&petri_active_places>("active_places", {"tokens"},
                                   "Return the names in tokens whose count is non-zero, places or not.");
    c.property<&petri_place_names>("place_names", "Place names in order.");
    c.property<&petri_transition_names>("transition_names", "Transition names in order.");
    c.pickle<&save_state, &load_state>();
    c.finish();
}

}  // namespace qor::bindings
