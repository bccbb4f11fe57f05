// Enums given and returned as text. An enum type is made convertible by
// specialising EnumNames:
//
//   template <>
//   struct py::EnumNames<Regime> {
//       static constexpr std::string_view kind = "regime";              // "unknown regime: {text}"
//       static std::optional<Regime> parse(std::string_view text);      // nullopt: unknown text
//       static constexpr std::size_t count = 4;                         // results only:
//       static std::string_view name(Regime r);                         //   the text of a value
//   };
//
// An argument of type E is matched while it is converted: an unknown text
// is a ValueError "unknown {kind}: {text}" (the text as given, unquoted).
// EnumText<E> instead matches after every argument is converted, for the
// checks that come after conversion. A result of type E becomes its name,
// one interned str per value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "frame/array.hpp"
#include "frame/convert.hpp"
#include "frame/strings.hpp"

namespace qor::py {

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(std::string_view text) {
    EnumNames<E>::kind;
    { EnumNames<E>::parse(text) } -> std::same_as<std::optional<E>>;
};

// The value named by `text`, or the ValueError "unknown {kind}: {text}".
template <NamedEnum E>
E enum_from_text(std::string_view text) {
    if (const std::optional<E> value = EnumNames<E>::parse(text)) return *value;
    value_error("unknown " + std::string(EnumNames<E>::kind) + ": " + std::string(text));
}

// New reference to the interned name of `value`.
template <NamedEnum E>
PyObject* enum_to_str(E value) {
    static PyObject* names[EnumNames<E>::count] = {};
    const auto i = static_cast<std::size_t>(value);
    return Py_NewRef(intern_once(names[i], EnumNames<E>::name(value)));
}

template <NamedEnum E>
struct Caster<E> {
    static E load(PyObject* o, const Where& w) { return enum_from_text<E>(Caster<std::string>::load(o, w)); }
    static PyObject* cast(E value) { return enum_to_str(value); }
    static std::string arg_type() { return "str"; }
    static std::string return_type() { return "str"; }
};

// An enum argument converted as a str and matched when the arrays are
// finalized (after every argument is converted, in signature order): a
// wrong type of a later argument is reported before an unknown name.
template <NamedEnum E>
struct EnumText {
    std::string text;
    E value{};

    void finalize(CallBorrows&, const Param&) { value = enum_from_text<E>(text); }
};

template <NamedEnum E>
struct Caster<EnumText<E>> {
    static EnumText<E> load(PyObject* o, const Where& w) { return {Caster<std::string>::load(o, w)}; }
    static std::string arg_type() { return "str"; }
};

}  // namespace qor::py
