// Registration of module functions: one line per function,
//     m.def<&order_parameter>("order_parameter", {"phases"}, "doc");
// names and defaults in the braces, one per parameter of the C++ function
// (checked at compile time; `{}` for none), the docstring last (required,
// also checked at compile time). The text signature
// "order_parameter($module, phases)" is generated from the braces.
#pragma once

#include <cstddef>
#include <string>

#include "frame/function.hpp"
#include "frame/signature.hpp"

namespace qor::py {

// Storage that lives as long as the process (method tables, docstrings and
// signatures are referenced by the objects CPython creates from them).
const char* keep_string(std::string s);

template <class T>
class ClassBuilder;

class Module {
public:
    explicit Module(PyObject* module);

    template <auto F, std::size_t N>
    void def(const char* name, const Arg (&args)[N], Doc doc) {
        check_name_count<N, FunctionEntry<F>::arity>();
        add<F>(name, new Signature(name, args, N), doc);
    }
    template <auto F>
    void def(const char* name, NoArgs, Doc doc) {
        check_name_count<0, FunctionEntry<F>::arity>();
        add<F>(name, new Signature(name, nullptr, 0), doc);
    }

    template <class T>
    ClassBuilder<T> cls(const char* name, Doc doc);

    // Adds a module attribute and lists its name in __all__.
    void publish(const char* name, PyObject* object);
    // Sets __all__; called once after every registration.
    void finish();

    PyObject* get() const noexcept { return module_; }

private:
    template <auto F>
    void add(const char* name, const Signature* sig, Doc doc) {
        set_signature<FunctionEntry<F>>(sig, name);
        record_entry(EntryInfo{name, "function", sig, FunctionEntry<F>::params(), FunctionEntry<F>::returns(), false});
        add_function(name, &FunctionEntry<F>::call, sig->text("$module"), doc.text);
    }

    using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
    void add_function(const char* name, FastFunction f, const std::string& sig_text, const char* doc);

    PyObject* module_;
    Ref all_;
};

}  // namespace qor::py
