// The supervisor vocabulary at the Python boundary, shared by every
// supervisor binding: regime and knob texts, the snapshot and boundary state
// built from call arguments, and the dict form of a control action.
//
// Regime and Knob convert through their names (frame/enum.hpp): an argument
// is a str matched exactly ("unknown regime: {text}" / "unknown knob: {text}"
// as ValueError otherwise), a result becomes its text. A ControlAction
// result becomes its dict (frame/record.hpp).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "frame/frame.hpp"
#include "qor/types/action.hpp"
#include "qor/types/state.hpp"

namespace qor::bindings {

// Boundary state from hard-violation texts alone: violations = a copy of
// `hard`, no soft violations, hard_violations = `hard`.
BoundaryState make_boundary_state(std::vector<std::string> hard);

// Snapshot from the layer order parameters of a call; psi values and the
// cross-layer alignment only for the methods that receive them (an empty
// span means psi 0.0 everywhere and no alignment).
UPDEState make_upde_state(std::span<const double> layer_rs, std::span<const double> psi_values = {},
                          std::span<const double> cross_layer_alignment = {});

}  // namespace qor::bindings

namespace qor::py {

// Exact, case-sensitive names.
template <>
struct EnumNames<Regime> {
    static constexpr std::string_view kind = "regime";
    static constexpr std::size_t count = 4;
    static std::optional<Regime> parse(std::string_view text) { return regime_from_name(text); }
    static std::string_view name(Regime r) { return regime_name(r); }
};

template <>
struct EnumNames<Knob> {
    static constexpr std::string_view kind = "knob";
    static constexpr std::size_t count = 4;
    static std::optional<Knob> parse(std::string_view text) { return knob_from_name(text); }
    static std::string_view name(Knob k) { return knob_name(k); }
};

// {"knob", "scope", "value", "ttl_s", "justification"}, keys in that order.
template <>
struct RecordFields<ControlAction> {
    static constexpr std::array<std::string_view, 5> keys = {"knob", "scope", "value", "ttl_s", "justification"};
    static auto values(const ControlAction& a) { return std::tie(a.knob, a.scope, a.value, a.ttl_s, a.justification); }
};

}  // namespace qor::py
