// Plain C++ records returned as dicts with a fixed key order. A record type
// is made convertible by specialising RecordFields:
//
//   template <>
//   struct py::RecordFields<ControlAction> {
//       static constexpr std::array<std::string_view, 2> keys = {"knob", "value"};
//       static auto values(const ControlAction& a) { return std::tie(a.knob, a.value); }
//   };
//
// Each value is cast by its own Caster (so an enum becomes its name, a Ref
// passes through), and the keys are interned once. The record then converts
// as a result anywhere a Caster is used: alone, in List<R>, in tuples.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/convert.hpp"
#include "frame/strings.hpp"

namespace qor::py {

template <class R>
struct RecordFields;

template <class R>
concept Record = requires(const R& r) {
    RecordFields<R>::keys;
    RecordFields<R>::values(r);
};

namespace detail {

template <class R, std::size_t... I>
Ref record_dict(const R& record, std::index_sequence<I...>) {
    using Fields = RecordFields<R>;
    static PyObject* keys[sizeof...(I)] = {};
    auto values = Fields::values(record);
    static_assert(std::tuple_size_v<decltype(values)> == sizeof...(I), "one value per key");
    Ref dict = Ref::steal(check(PyDict_New()));
    auto set = [&](std::size_t k, PyObject* value_new_ref) {
        Ref value = Ref::steal(value_new_ref);
        if (PyDict_SetItem(dict.get(), intern_once(keys[k], Fields::keys[k]), value.get()) < 0) throw_current();
    };
    // A fold over the comma operator sets the keys in their declared order.
    (set(I, Caster<std::remove_cvref_t<std::tuple_element_t<I, decltype(values)>>>::cast(std::get<I>(values))), ...);
    return dict;
}

}  // namespace detail

// A new dict {key: value} of the record, keys in RecordFields<R>::keys order.
template <Record R>
Ref record_dict(const R& record) {
    return detail::record_dict(record, std::make_index_sequence<RecordFields<R>::keys.size()>{});
}

// "dict[str, A | B]": the distinct Python types of the values, in key order.
template <Record R>
std::string record_type() {
    using Values = decltype(RecordFields<R>::values(std::declval<const R&>()));
    std::vector<std::string> types;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (types.push_back(Caster<std::remove_cvref_t<std::tuple_element_t<I, Values>>>::return_type()), ...);
    }(std::make_index_sequence<std::tuple_size_v<Values>>{});
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        bool seen = false;
        for (std::size_t j = 0; j < i; ++j) seen = seen || types[j] == types[i];
        if (seen) continue;
        out += (out.empty() ? "" : " | ") + types[i];
    }
    return "dict[str, " + out + "]";
}

template <Record R>
struct Caster<R> {
    static PyObject* cast(const R& record) { return record_dict(record).release(); }
    static std::string return_type() { return record_type<R>(); }
};

}  // namespace qor::py
