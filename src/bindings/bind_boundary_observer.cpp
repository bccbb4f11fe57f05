// The boundary observer class.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "qor/supervisor/boundaries.hpp"
#include "registry.hpp"

namespace qor::bindings {
namespace {

// The three message lists of an observation, as Python lists.
struct ViolationLists {
    py::Ref violations;
    py::Ref soft_violations;
    py::Ref hard_violations;
};

}  // namespace
}  // namespace qor::bindings

namespace qor::py {

template <>
struct RecordFields<bindings::ViolationLists> {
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
    static BoundaryDef load(PyObject* o, const Where& w) {
        using Tuple = std::tuple<std::string, std::string, std::optional<double>, std::optional<double>, Severity>;
        auto [name, variable, lower, upper, severity] = Caster<Tuple>::load(o, w);
        return BoundaryDef{std::move(name), std::move(variable), lower, upper, severity};
    }
    static std::string arg_type() { return "tuple[str, str, float | None, float | None, str]"; }
};

}  // namespace qor::py

namespace qor::bindings {
namespace {

using py::Ref;

BoundaryObserver make_boundary_observer() { return BoundaryObserver{}; }

Ref boundary_observe(const BoundaryObserver& self, std::vector<BoundaryDef> defs, py::Dict<std::string, double> values) {
    const BoundaryState state = self.observe(defs, values.entries);
    // Every message is in `violations` and, in the same order, in one of the
    // severity lists: each str is created once and shared by both lists.
    const auto size = [](const std::vector<std::string>& v) { return static_cast<Py_ssize_t>(v.size()); };
    Ref lists[3] = {Ref::steal(py::check(PyList_New(size(state.violations)))),
                    Ref::steal(py::check(PyList_New(size(state.soft_violations)))),
                    Ref::steal(py::check(PyList_New(size(state.hard_violations))))};
    std::size_t soft = 0, hard = 0;
    for (std::size_t k = 0; k < state.violations.size(); ++k) {
        Ref text = py::new_str(state.violations[k]);
        if (soft < state.soft_violations.size() && state.soft_violations[soft] == state.violations[k])
            PyList_SET_ITEM(lists[1].get(), static_cast<Py_ssize_t>(soft++), Py_NewRef(text.get()));
        else if (hard < state.hard_violations.size())
            PyList_SET_ITEM(lists[2].get(), static_cast<Py_ssize_t>(hard++), Py_NewRef(text.get()));
        PyList_SET_ITEM(lists[0].get(), static_cast<Py_ssize_t>(k), text.release());
    }
    // Only a state not built by the observer could leave a slot unfilled.
    if (soft != state.soft_violations.size() || hard != state.hard_violations.size())
        throw std::logic_error("boundary state lists do not partition the violations");
    return py::record_dict(ViolationLists{std::move(lists[0]), std::move(lists[1]), std::move(lists[2])});
}

// ---- pickling ------------------------------------------------------------

// The observer holds no state: the boundaries come with each observation.
void save_state(const BoundaryObserver&, py::StateWriter&) {}
BoundaryObserver load_state(py::StateReader&) { return BoundaryObserver{}; }

}  // namespace

void register_boundary_observer(py::Module& m) {
    auto c = m.cls<BoundaryObserver>("PyBoundaryObserver",
                                     "Checks named variables against declared safe ranges and files every "
                                     "violation as soft or hard.");
    c.constructor<&make_boundary_observer>({});
    c.method<&boundary_observe>(
        "observe", {"defs", "values"},
        "Observe boundary violations. Returns dict with violations, soft_violations, hard_violations.");
    c.pickle<&save_state, &load_state>();
    c.finish();
}

}  // namespace qor::bindings
