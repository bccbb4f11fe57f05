// Entry points: the C functions CPython calls, generated from a plain C++
// function and its Signature. A call runs
//   bind (names, defaults) -> [object borrow] -> load each argument in
//   signature order -> finalize arrays in signature order -> call -> cast
// and every exception is translated at the entry point.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "frame/array.hpp"
#include "frame/convert.hpp"
#include "frame/signature.hpp"

namespace qor::py {

template <class A>
using Stored = std::remove_cvref_t<A>;

// What the frame records of one registered entry point: enough to render it
// as a typed stub entry and for the frame tests to walk every entry.
struct ParamType {
    std::string type;  // annotation, e.g. "numpy.typing.NDArray[numpy.float64]"
    bool contiguous;   // a contiguous array is required
};
struct EntryInfo {
    std::string name;  // "plv", "PyUPDEStepper" (constructor), "PyUPDEStepper.step", "PyUPDEStepper.n"
    const char* kind;  // "function", "constructor", "method", "staticmethod", "property"
    const Signature* signature = nullptr;  // parameters; none for properties
    std::vector<ParamType> params;
    std::string returns;
    bool exclusive = false;  // methods: borrows the object exclusively; properties: writable
};
void record_entry(EntryInfo info);
const std::vector<EntryInfo>& recorded_entries();

// Makes the import fail with "registration of <name>: <problem>".
[[noreturn]] void registration_error(const std::string& name, const std::string& problem);

template <class... A>
std::vector<ParamType> param_types() {
    return {ParamType{Caster<Stored<A>>::arg_type(), IsContiguousArray<Stored<A>>::value}...};
}

template <class R>
std::string return_type() {
    if constexpr (std::is_void_v<R>)
        return "None";
    else
        return Caster<Stored<R>>::return_type();
}

// Every registration lists one name per parameter; a mismatch would leave a
// parameter unbound (or write past the slots) at the first call, so it does
// not build.
template <std::size_t Names, std::size_t Parameters>
constexpr void check_name_count() {
    static_assert(Names == Parameters, "the registration's braces must name every parameter of the C++ function, once");
}

// Registers a signature with an entry type; an entry's signature is per C++
// function, so binding one function under two names is refused.
template <class Entry>
void set_signature(const Signature* sig, const std::string& name) {
    if (Entry::signature)
        registration_error(name, "this C++ function is already registered as '" + Entry::signature->name() +
                                     "'; wrap it in a second function");
    Entry::signature = sig;
}

// Loads arguments of types A... from the bound slots (offset by `first`
// parameters), finalizes the arrays, then returns cast(call(arguments...)).
template <class... A, class Call, std::size_t... I>
PyObject* invoke_loaded(const Signature& sig, PyObject** slots, Call&& call, std::index_sequence<I...>) {
    // Braced initialisation converts the arguments in signature order.
    std::tuple<Stored<A>...> values{Caster<Stored<A>>::load(slots[I], Where{sig.param(I).name.c_str()})...};
    CallBorrows borrows;
    (finalize_argument(std::get<I>(values), borrows, sig.param(I)), ...);
    (void)borrows;
    using R = decltype(call(static_cast<A&&>(std::get<I>(values))...));
    if constexpr (std::is_void_v<R>) {
        call(static_cast<A&&>(std::get<I>(values))...);
        raise_if_interrupted();
        Py_RETURN_NONE;
    } else {
        decltype(auto) result = call(static_cast<A&&>(std::get<I>(values))...);
        raise_if_interrupted();
        return Caster<Stored<R>>::cast(static_cast<R&&>(result));
    }
}

template <auto F>
struct FunctionEntry;

template <class R, class... A, R (*F)(A...)>
struct FunctionEntry<F> {
    static constexpr std::size_t arity = sizeof...(A);
    static inline const Signature* signature = nullptr;
    static std::vector<ParamType> params() { return param_types<A...>(); }
    static std::string returns() { return return_type<R>(); }

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        try {
            PyObject* slots[arity + 1];
            signature->bind(args, nargs, kwnames, slots);
            return invoke_loaded<A...>(*signature, slots, F, std::index_sequence_for<A...>{});
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
};

}  // namespace qor::py
