// The action projector class.
#include <optional>
#include <string>
#include <tuple>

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
    c.finish();
}

}  // namespace qor::bindings
