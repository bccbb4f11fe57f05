// Python classes over engine state: one C++ value of type T per instance,
// with per-object borrowing. A method taking `T&` borrows the object
// exclusively, one taking `const T&` shares it; a call that finds the object
// borrowed in a conflicting way (for example re-entrantly, from the
// __float__ of one of its own arguments) raises RuntimeError.
//
//     auto c = m.cls<Stepper>("PyUPDEStepper", "doc");
//     c.constructor<&make_stepper>({"n", arg("dt", 0.01)});
//     c.method<&step>("step", {"phases", ...}, "doc");
//     c.property<&get_n>("n");
//     c.property<&get_target, &set_target>("target_r");
//     c.pickle<&save_state, &load_state>();
//     c.finish();
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "frame/function.hpp"
#include "frame/module.hpp"

namespace qor::py {

template <class T>
struct Instance {
    PyObject_HEAD
    int borrow;  // 0 free, > 0 shared borrows, -1 exclusive
    T value;
};

// The registered Python type of T (set by ClassBuilder::finish).
template <class T>
inline PyTypeObject* class_type = nullptr;

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(int& state) : state_(state) {
        if (state_ != 0) raise(PyExc_RuntimeError, "Already borrowed");
        state_ = -1;
    }
    ~ExclusiveBorrow() { state_ = 0; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    int& state_;
};

class SharedBorrow {
public:
    explicit SharedBorrow(int& state) : state_(state) {
        if (state_ < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
        ++state_;
    }
    ~SharedBorrow() { --state_; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    int& state_;
};

template <bool Exclusive>
using BorrowGuard = std::conditional_t<Exclusive, ExclusiveBorrow, SharedBorrow>;

template <class T>
Instance<T>* instance_of(PyObject* o) noexcept {
    return reinterpret_cast<Instance<T>*>(o);
}

// A new instance of `type` holding `value`.
template <class T>
PyObject* new_instance(PyTypeObject* type, T&& value) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw_current();
    auto* inst = instance_of<T>(o);
    inst->borrow = 0;
    new (&inst->value) T(std::move(value));
    return o;
}

// A new instance of T's registered class (for static factory methods).
template <class T>
Ref make_instance(T&& value) {
    return Ref::steal(new_instance<T>(class_type<T>, std::move(value)));
}

template <class T>
void dealloc_instance(PyObject* o) noexcept {
    instance_of<T>(o)->value.~T();
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

template <class T, auto F>
struct MethodEntry;

template <class T, class R, class S, class... A, R (*F)(S, A...)>
struct MethodEntry<T, F> {
    static_assert(std::is_same_v<S, T&> || std::is_same_v<S, const T&>, "a method's first parameter is T& or const T&");
    static constexpr bool exclusive = !std::is_const_v<std::remove_reference_t<S>>;
    static constexpr std::size_t arity = sizeof...(A);
    static inline const Signature* signature = nullptr;
    static std::vector<ParamType> params() { return param_types<A...>(); }
    static std::string returns() { return return_type<R>(); }

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
        try {
            PyObject* slots[sizeof...(A) + 1];
            signature->bind(args, nargs, kwnames, slots);
            Instance<T>* inst = instance_of<T>(self);
            BorrowGuard<exclusive> guard(inst->borrow);
            return invoke_loaded<A...>(
                *signature, slots,
                [inst](auto&&... a) -> decltype(auto) { return F(inst->value, std::forward<decltype(a)>(a)...); },
                std::index_sequence_for<A...>{});
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
};

template <class T, auto F>
struct ConstructorEntry;

template <class T, class R, class... A, R (*F)(A...)>
struct ConstructorEntry<T, F> {
    static_assert(std::is_same_v<R, T> || std::is_same_v<R, Result<T>>, "a constructor returns T or Result<T>");
    static constexpr std::size_t arity = sizeof...(A);
    static inline const Signature* signature = nullptr;
    static std::vector<ParamType> params() { return param_types<A...>(); }

    static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
        try {
            PyObject* slots[sizeof...(A) + 1];
            signature->bind(args, kwargs, slots);
            return invoke_loaded<A...>(
                *signature, slots,
                [type](auto&&... a) -> Ref {
                    if constexpr (std::is_same_v<R, T>)
                        return Ref::steal(new_instance<T>(type, F(std::forward<decltype(a)>(a)...)));
                    else
                        return Ref::steal(new_instance<T>(type, unwrap(F(std::forward<decltype(a)>(a)...))));
                },
                std::index_sequence_for<A...>{});
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
};

template <class T, auto G>
struct GetterEntry;

template <class T, class R, R (*G)(const T&)>
struct GetterEntry<T, G> {
    static std::string returns() { return return_type<R>(); }
    static PyObject* get(PyObject* self, void*) noexcept {
        try {
            Instance<T>* inst = instance_of<T>(self);
            SharedBorrow guard(inst->borrow);
            return Caster<Stored<R>>::cast(G(inst->value));
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
};

template <class T, auto S>
struct SetterEntry;

template <class T, class V, void (*S)(T&, V)>
struct SetterEntry<T, S> {
    static std::string value_type() { return Caster<Stored<V>>::arg_type(); }
    static int set(PyObject* self, PyObject* value, void* closure) noexcept {
        try {
            const char* name = static_cast<const char*>(closure);
            if (!value) type_error(std::string("cannot delete attribute '") + name + "'");
            Instance<T>* inst = instance_of<T>(self);
            ExclusiveBorrow guard(inst->borrow);
            S(inst->value, Caster<Stored<V>>::load(value, Where{name}));
            return 0;
        } catch (...) {
            translate_current_exception();
            return -1;
        }
    }
};


// ---- pickling ------------------------------------------------------------
//
// A class that declares its state conversion pickles as
//     (Class.__from_state__, (state,))
// where the state is plain Python data: the tuple (class name, format
// version, item...), each item a float, int, bool, str, float64 ndarray, list
// of ints or a nested tuple of items. The reader checks every item's type and
// position before the engine sees it, so a corrupted or foreign state raises
// ValueError naming the item instead of building a broken object.

// The state version every class writes; readers reject any other.
inline constexpr long long state_version = 1;

class StateWriter {
public:
    // A top-level state (tagged with the class name and version).
    explicit StateWriter(const char* cls);
    // A nested tuple of items (see StateReader::nested).
    StateWriter();

    void f64(double v);
    void i64(long long v);
    void u64(unsigned long long v);
    void flag(bool v);
    void text(std::string_view v);
    void f64s(std::span<const double> v);
    void i64s(std::span<const std::int64_t> v);
    void u64s(std::span<const std::uint64_t> v);
    void nested(StateWriter&& w);
    Ref finish();

private:
    void push(PyObject* item);
    Ref list_;
};

class StateReader {
public:
    // The top-level state of class `cls`: checks the tag and version.
    StateReader(PyObject* state, const char* cls);

    double f64(const char* item);
    long long i64(const char* item);
    unsigned long long u64(const char* item);
    bool flag(const char* item);
    std::string text(const char* item);
    // A float64 array (or list of floats); `size` checks its length.
    std::vector<double> f64s(const char* item);
    std::vector<double> f64s(const char* item, std::size_t size);
    std::vector<std::int64_t> i64s(const char* item);
    std::vector<std::uint64_t> u64s(const char* item);
    StateReader nested(const char* item);
    // True once every item is read (for lists of nested tuples).
    bool at_end() const noexcept { return index_ >= size_; }
    // Raises ValueError when items remain unread.
    void end() const;

    // A ValueError about this state (for engine-level checks of the values read).
    [[noreturn]] void invalid(const std::string& problem) const;

private:
    StateReader(Ref tuple, std::string path);
    PyObject* next(const char* item);
    [[noreturn]] void wrong_type(const char* item, const char* expected, PyObject* got) const;

    Ref tuple_;
    std::string path_;
    Py_ssize_t index_ = 0;
    Py_ssize_t size_ = 0;
};

template <class T, auto Save, auto Load>
struct PickleEntry {
    static_assert(std::is_same_v<decltype(Save), void (*)(const T&, StateWriter&)>,
                  "pickle's save function is void(const T&, StateWriter&)");

    static PyObject* reduce(PyObject* self, PyObject*) noexcept {
        try {
            Instance<T>* inst = instance_of<T>(self);
            Ref state;
            {
                SharedBorrow guard(inst->borrow);
                StateWriter w(Py_TYPE(self)->tp_name + sizeof("qor_kernel.") - 1);
                Save(inst->value, w);
                state = w.finish();
            }
            PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(self));
            Ref restore = Ref::steal(check(PyObject_GetAttrString(type, "__from_state__")));
            return check(Py_BuildValue("(O(O))", restore.get(), state.get()));
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }

    static PyObject* from_state(PyObject* cls, PyObject* state) noexcept {
        try {
            auto* type = reinterpret_cast<PyTypeObject*>(cls);
            StateReader r(state, type->tp_name + sizeof("qor_kernel.") - 1);
            using R = decltype(Load(r));
            if constexpr (std::is_same_v<R, T>) {
                T value = Load(r);
                r.end();
                return new_instance<T>(type, std::move(value));
            } else {
                T value = unwrap(Load(r));
                r.end();
                return new_instance<T>(type, std::move(value));
            }
        } catch (...) {
            translate_current_exception();
            return nullptr;
        }
    }
};

// Creates the type from the accumulated members (the shared, non-template
// part, in frame.cpp).
PyObject* create_class(Module& m, const char* name, const std::string& doc, std::size_t basicsize,
                       destructor dealloc, newfunc tp_new, PyMethodDef* methods, PyGetSetDef* getsets);

template <class T>
class ClassBuilder {
public:
    ClassBuilder(Module& m, const char* name, Doc doc) : module_(m), name_(name), doc_(doc.text) {}

    // Braces name every parameter of F (checked at compile time; `{}` for
    // none); methods and properties require a docstring.
    template <auto F, std::size_t N>
    ClassBuilder& constructor(const Arg (&args)[N]) {
        check_name_count<N, ConstructorEntry<T, F>::arity>();
        return add_constructor<F>(new Signature(name_, args, N));
    }
    template <auto F>
    ClassBuilder& constructor(NoArgs) {
        check_name_count<0, ConstructorEntry<T, F>::arity>();
        return add_constructor<F>(new Signature(name_, nullptr, 0));
    }

    template <auto F, std::size_t N>
    ClassBuilder& method(const char* name, const Arg (&args)[N], Doc doc) {
        check_name_count<N, MethodEntry<T, F>::arity>();
        return add_method<F>(name, new Signature(name, args, N), doc);
    }
    template <auto F>
    ClassBuilder& method(const char* name, NoArgs, Doc doc) {
        check_name_count<0, MethodEntry<T, F>::arity>();
        return add_method<F>(name, new Signature(name, nullptr, 0), doc);
    }

    template <auto F, std::size_t N>
    ClassBuilder& static_method(const char* name, const Arg (&args)[N], Doc doc) {
        check_name_count<N, FunctionEntry<F>::arity>();
        return add_static_method<F>(name, new Signature(name, args, N), doc);
    }
    template <auto F>
    ClassBuilder& static_method(const char* name, NoArgs, Doc doc) {
        check_name_count<0, FunctionEntry<F>::arity>();
        return add_static_method<F>(name, new Signature(name, nullptr, 0), doc);
    }

    template <auto G>
    ClassBuilder& property(const char* name, Doc doc) {
        record_entry(EntryInfo{qualified(name), "property", nullptr, {}, GetterEntry<T, G>::returns(), false});
        getsets_.push_back(PyGetSetDef{name, &GetterEntry<T, G>::get, nullptr, doc.text, nullptr});
        return *this;
    }

    template <auto G, auto S>
    ClassBuilder& property(const char* name, Doc doc) {
        record_entry(EntryInfo{qualified(name), "property", nullptr, {ParamType{SetterEntry<T, S>::value_type(), false}},
                               GetterEntry<T, G>::returns(), true});
        getsets_.push_back(PyGetSetDef{name, &GetterEntry<T, G>::get, &SetterEntry<T, S>::set, doc.text,
                                       const_cast<char*>(name)});
        return *this;
    }

    // Pickling through the state conversion: Save(const T&, StateWriter&)
    // and Load(StateReader&) -> T or Result<T>. The two dunders are not
    // entry points of the module and stay out of its registrations.
    template <auto Save, auto Load>
    ClassBuilder& pickle() {
        using E = PickleEntry<T, Save, Load>;
        methods_.push_back(PyMethodDef{"__reduce__", &E::reduce, METH_NOARGS, "Helper for pickle."});
        methods_.push_back(PyMethodDef{"__from_state__", &E::from_state, METH_O | METH_CLASS,
                                       "Rebuild an instance from the state written by __reduce__ (for pickle)."});
        return *this;
    }

    // Creates the type and adds it to the module.
    void finish() {
        std::string doc = tp_new_ ? make_doc(name_, signature_text_, doc_.c_str()) : doc_;
        methods_.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
        getsets_.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
        // CPython keeps pointers into the method and property tables.
        auto* methods = new std::vector<PyMethodDef>(std::move(methods_));
        auto* getsets = new std::vector<PyGetSetDef>(std::move(getsets_));
        PyObject* type = create_class(module_, name_, doc, sizeof(Instance<T>), &dealloc_instance<T>, tp_new_,
                                      methods->data(), getsets->data());
        class_type<T> = reinterpret_cast<PyTypeObject*>(type);
    }

private:
    std::string qualified(const char* member) const { return std::string(name_) + "." + member; }

    template <auto F>
    ClassBuilder& add_constructor(const Signature* sig) {
        set_signature<ConstructorEntry<T, F>>(sig, name_);
        record_entry(EntryInfo{name_, "constructor", sig, ConstructorEntry<T, F>::params(), name_, false});
        tp_new_ = reinterpret_cast<newfunc>(&ConstructorEntry<T, F>::call);
        signature_text_ = sig->text("");
        return *this;
    }

    template <auto F>
    ClassBuilder& add_method(const char* name, const Signature* sig, Doc doc) {
        using E = MethodEntry<T, F>;
        set_signature<E>(sig, qualified(name));
        record_entry(EntryInfo{qualified(name), "method", sig, E::params(), E::returns(), E::exclusive});
        add_method_def(name, &E::call, METH_FASTCALL | METH_KEYWORDS, make_doc(name, sig->text("$self"), doc.text));
        return *this;
    }

    template <auto F>
    ClassBuilder& add_static_method(const char* name, const Signature* sig, Doc doc) {
        using E = FunctionEntry<F>;
        set_signature<E>(sig, qualified(name));
        record_entry(EntryInfo{qualified(name), "staticmethod", sig, E::params(), E::returns(), false});
        add_method_def(name, &E::call, METH_FASTCALL | METH_KEYWORDS | METH_STATIC, make_doc(name, sig->text(""), doc.text));
        return *this;
    }

    using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
    void add_method_def(const char* name, FastFunction f, int flags, const std::string& doc) {
        methods_.push_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)), flags,
                                       keep_string(doc)});
    }

    Module& module_;
    const char* name_;
    std::string doc_;
    std::string signature_text_;
    newfunc tp_new_ = nullptr;
    std::vector<PyMethodDef> methods_;
    std::vector<PyGetSetDef> getsets_;
};

template <class T>
ClassBuilder<T> Module::cls(const char* name, Doc doc) {
    return ClassBuilder<T>(*this, name, doc);
}

}  // namespace qor::py
