// How failures travel through the binding layer. Conversion and validation
// code throws; the entry point of every function catches and turns the
// exception into the Python error:
//   ErrorAlreadySet  -> the Python error already set (TypeError, ...)
//   QorException     -> ValueError with the error kind's prefix
//   std::bad_alloc   -> MemoryError
//   anything else    -> the internal-fault exception (derives from BaseException)
#pragma once

#include <string>
#include <string_view>

#include "frame/python.hpp"
#include "qor/types/error.hpp"

namespace qor::py {

// A Python exception is set; unwind to the entry point.
struct ErrorAlreadySet {};

// An engine error on its way to Python.
struct QorException {
    QorError error;
};

[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] inline void type_error(std::string_view m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void value_error(std::string_view m) { raise(PyExc_ValueError, m); }
[[noreturn]] inline void overflow_error(std::string_view m) { raise(PyExc_OverflowError, m); }
[[noreturn]] inline void raise_qor(QorError e) { throw QorException{std::move(e)}; }
// An engine error whose text is the documented message as it stands: a
// ValueError without the kind prefix. An interrupted call still raises the
// signal handler's exception.
[[noreturn]] inline void raise_plain(QorError e) {
    if (e.kind == ErrorKind::Interrupted) raise_qor(std::move(e));
    value_error(e.message);
}
// Throws when a C API call has failed (returned null or -1).
[[noreturn]] inline void throw_current() { throw ErrorAlreadySet{}; }

// A signal handler run by a long loop's poll has raised (KeyboardInterrupt
// for Ctrl-C): the call's result, if any, gives way to that exception.
inline void raise_if_interrupted() {
    if (PyErr_Occurred()) throw_current();
}

inline PyObject* check(PyObject* p) {
    if (!p) throw_current();
    return p;
}

// An engine error raised as ValueError: a QorError with its kind's prefix,
// a Rejection with its message as it stands.
[[noreturn]] inline void raise_error(QorError e) { raise_qor(std::move(e)); }
[[noreturn]] inline void raise_error(Rejection e) { value_error(e.message); }

// Value or the engine error raised as ValueError.
template <class T, class E>
T unwrap(Result<T, E>&& r) {
    if (!r.ok()) raise_error(std::move(r).error());
    return std::move(r).value();
}
template <class E>
void unwrap(Result<Ok, E>&& s) {
    if (!s.ok()) raise_error(std::move(s).error());
}

// Validation helpers for the binding layer's own ValueErrors.
inline void require(bool condition, std::string_view message) {
    if (!condition) value_error(message);
}

// a*b for sizes, or a ValueError naming what overflowed.
std::size_t checked_mul(std::size_t a, std::size_t b, std::string_view what);

// Turns the exception in flight into the Python error; call from a catch(...).
void translate_current_exception() noexcept;

// The internal-fault exception type (created at module execution).
PyObject* internal_fault_type() noexcept;
int init_internal_fault_type() noexcept;

// Lets the engine's long loops stop for pending signals (Ctrl-C).
void install_interrupt_check() noexcept;

// Python type name of an object, for messages.
std::string type_name(PyObject* o);

}  // namespace qor::py
