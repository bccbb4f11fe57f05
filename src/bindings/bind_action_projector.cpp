// The action projector class.
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "frame/frame.hpp"
#include "qor/supervisor/projector.hpp"
#include "qor/types/format.hpp"
#include "registry.hpp"
#include "supervisor_vocab.hpp"

namespace qor::bindings {
namespace {

using py::Ref;

// warnings.warn(message), called with the message as its single argument. A
// failure to issue it (warnings configured as errors, a replaced warn
// function that raises) is discarded: a configuration warning must not stop
// the construction it reports on.
void warn_through_warnings_module(PyObject* warnings, const std::string& message) noexcept {
    Ref warn = Ref::steal(PyObject_GetAttrString(warnings, "warn"));
    // Not py::new_str, which throws: a failure here is discarded like the others.
    Ref text = warn ? Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"))
                    : Ref();
    Ref result = text ? Ref::steal(PyObject_CallOneArg(warn.get(), text.get())) : Ref();
    if (!result) PyErr_Clear();
}

ActionProjector make_action_projector(py::Dict<std::string, double> rate_limits,
                                      py::Dict<std::string, std::tuple<double, double>> value_bounds) {
    // The import itself is not optional: its failure is raised.
    Ref warnings = Ref::steal(PyImport_ImportModule("warnings"));
    if (!warnings) py::throw_current();
    ActionProjector projector;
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
        projector.set_bounds(*knob, std::get<0>(bounds), std::get<1>(bounds));
    }
    return projector;
}

// The knob is matched after all arguments are converted, so a bad value
// argument is reported as such even with an unknown knob.
double projector_project(const ActionProjector& self, py::EnumText<Knob> knob, double value, double previous_value) {
    return self.project(knob.value, value, previous_value);
}

// ---- pickling ------------------------------------------------------------

// Per knob, in knob order: (knob, has rate limit, limit, has bounds, lower, upper).
void save_state(const ActionProjector& self, py::StateWriter& w) {
    for (std::size_t i = 0; i < py::EnumNames<Knob>::count; ++i) {
        const Knob knob = static_cast<Knob>(i);
        const std::optional<double> rate = self.rate_limit(knob);
        const std::optional<std::pair<double, double>> bounds = self.bounds(knob);
        py::StateWriter k;
        k.text(knob_name(knob));
        k.flag(rate.has_value());
        k.f64(rate.value_or(0.0));
        k.flag(bounds.has_value());
        k.f64(bounds ? bounds->first : 0.0);
        k.f64(bounds ? bounds->second : 0.0);
        w.nested(std::move(k));
    }
}

ActionProjector load_state(py::StateReader& r) {
    ActionProjector projector;
    for (std::size_t i = 0; i < py::EnumNames<Knob>::count; ++i) {
        const Knob knob = static_cast<Knob>(i);
        py::StateReader k = r.nested("knob");
        if (k.text("knob") != knob_name(knob)) k.invalid(std::string("expected knob ") + std::string(knob_name(knob)));
        const bool has_rate = k.flag("has_rate_limit");
        const double rate = k.f64("rate_limit");
        const bool has_bounds = k.flag("has_bounds");
        const double lower = k.f64("lower");
        const double upper = k.f64("upper");
        k.end();
        if (has_rate && !projector.set_rate_limit(knob, rate)) k.invalid("invalid rate_limit");
        if (has_bounds && !projector.set_bounds(knob, lower, upper)) k.invalid("invalid bounds");
    }
    return projector;
}

}  // namespace

void register_action_projector(py::Module& m) {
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
    c.pickle<&save_state, &load_state>();
    c.finish();
}

}  // namespace qor::bindings
