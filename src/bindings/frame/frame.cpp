// Non-template parts of the binding frame.
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

#include "frame/frame.hpp"
#include "qor/engine/interrupt.hpp"
#include "qor/engine/memory.hpp"

namespace qor::py {

// ---- errors --------------------------------------------------------------

namespace {
// Created once by init_internal_fault_type and not reset in this file; while it is still null,
// translate_current_exception falls back to SystemError.
PyObject* g_internal_fault = nullptr;
}

// Decodes the message as UTF-8 with "replace", so malformed bytes become replacement characters
// instead of a second error. It then sets the exception and throws ErrorAlreadySet, so the entry
// point's catch keeps that error as it is.
void raise(PyObject* type, std::string_view message) {
    PyErr_SetObject(type, Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace")).get());
    throw ErrorAlreadySet{};
}

// Uses the compiler's overflow builtin instead of wrapping. With a 64-bit size_t, a = 2^33 and b =
// 2^31 give 2^64, which would wrap to 0; here they raise "<what> is too large" instead.
std::size_t checked_mul(std::size_t a, std::size_t b, std::string_view what) {
    std::size_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) value_error(std::string(what) + " is too large");
    return out;
}

PyObject* internal_fault_type() noexcept { return g_internal_fault; }

namespace {

// The engine's interrupt check. Only the thread running the call holds the
// interpreter lock (pool workers do not, and must not touch the interpreter);
// an exception already set (by an earlier poll of this call) keeps the call
// stopping; otherwise pending signals run their handlers here, and Ctrl-C's
// raises KeyboardInterrupt. Handlers run only on the main thread, so calls
// from other threads are not interrupted, as in Python itself.
bool python_stop_requested() noexcept {
    // Worker threads without the interpreter lock answer "do not stop" and never reach any Python
    // API call below.
    if (!PyGILState_Check()) return false;
    if (PyErr_Occurred()) return true;
    return PyErr_CheckSignals() != 0;
}

}  // namespace

// Hands python_stop_requested to the engine's interrupt hook, so the engine's polls reach the
// interpreter only through that function.
void install_interrupt_check() noexcept { qor::interrupt::install(&python_stop_requested); }

int init_internal_fault_type() noexcept {
    // Running this again, as a repeated module execution would, reuses the first type, so every
    // module instance raises the same class. On failure it returns -1 with the error left by
    // PyErr_NewExceptionWithDoc, following the C API convention.
    if (g_internal_fault) return 0;
    g_internal_fault = PyErr_NewExceptionWithDoc(
        "qor_kernel.InternalFault",
        "An unexpected internal condition of qor_kernel. Derives from BaseException, so that "
        "`except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
    return g_internal_fault ? 0 : -1;
}

// Rethrows the exception in flight with a bare throw and sorts it by catch clauses, which are
// tried top to bottom. The specific kinds must therefore stay above std::exception and the
// catch-all. Called outside a catch, the bare throw has nothing to rethrow, and because the
// function is noexcept the process terminates.
void translate_current_exception() noexcept {
    try {
        throw;
    } catch (const ErrorAlreadySet&) {
        // A path threw ErrorAlreadySet without setting an error. Reporting the internal-fault type
        // here avoids returning NULL with no exception set, which CPython would turn into a
        // SystemError.
        if (!PyErr_Occurred()) PyErr_SetString(g_internal_fault, "error reported without an exception set");
    } catch (const QorException& e) {
        // An interrupted engine call keeps the exception its signal handler already raised;
        // KeyboardInterrupt is set only if the handler left nothing behind.
        if (e.error.kind == qor::ErrorKind::Interrupted) {
            // A long loop stopped for a pending signal: its handler's
            // exception (KeyboardInterrupt for Ctrl-C) is the call's.
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            return;
        }
        // display() supplies the text that carries the error kind's prefix, as the errors header
        // promises for QorException.
        const std::string text = e.error.display();
        PyErr_SetObject(PyExc_ValueError,
                        Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")).get());
    } catch (const qor::interrupt::Interrupted&) {
        // The same rule as the Interrupted kind above, for the interrupt exception that the
        // engine's interrupt module throws directly.
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const qor::OutOfMemory& e) {
        // Refused before the work began: the message names the size.
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        // PyErr_NoMemory raises a MemoryError with no message; only OutOfMemory, caught above,
        // carries the size that was refused.
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        // A container asked for more than it can ever hold: an allocation failure too.
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        // The fallback to SystemError covers exceptions thrown before init_internal_fault_type has
        // created the type, or after it failed.
        PyErr_Format(g_internal_fault ? g_internal_fault : PyExc_SystemError, "internal fault: %s", e.what());
    } catch (...) {
        PyErr_SetString(g_internal_fault ? g_internal_fault : PyExc_SystemError, "internal fault: unknown exception");
    }
}

// PyArray_Check also accepts ndarray subclasses, so they are reported as numpy.ndarray. Other
// types lose their module path ("collections.OrderedDict" becomes "OrderedDict"), numpy names such
// as "numpy.float64" keep theirs, and builtins like "int" have no dot and stay as they are.
std::string type_name(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    if (PyArray_Check(o)) return "numpy.ndarray";
    const char* name = t->tp_name;
    const char* dot = std::strrchr(name, '.');
    if (dot && std::strncmp(name, "numpy.", 6) != 0) return dot + 1;
    return name;
}

// ---- where ---------------------------------------------------------------

std::string Where::str() const {
    // Builds a path such as "data[2]['a']". The root gives the parameter name, or "argument" when
    // it has none, and each nested level adds either the repr of its key or its index.
    if (!parent) return name ? name : "argument";
    std::string out = parent->str();
    if (key) {
        // If repr fails, the error is cleared and "?" is written, so building a message never
        // leaves a second exception pending.
        Ref r = Ref::steal(PyObject_Repr(key));
        const char* s = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
        if (!s) PyErr_Clear();
        out += '[';
        out += s ? s : "?";
        out += ']';
    } else {
        out += '[' + std::to_string(index) + ']';
    }
    return out;
}

// Only a TypeError or OverflowError is raised again, with the argument path in front and its type
// kept. For example, "Python int too large to convert to C long" becomes "n: Python int too large
// to convert to C long". Any other error, such as a MemoryError or one raised by user __index__
// code, passes through unchanged.
void rethrow_with_context(const Where& where) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        // Normalising turns a lazily set error into an instance, so str() yields the real message
        // rather than the raw argument tuple; the traceback is dropped.
        PyErr_NormalizeException(&type, &value, &tb);
        Ref t = Ref::steal(type), v = Ref::steal(value), trace = Ref::steal(tb);
        Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
        const char* s = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (!s) PyErr_Clear();
        raise(t.get(), where.str() + ": " + (s ? s : "conversion failed"));
    }
    throw ErrorAlreadySet{};
}

// Produces messages such as "x: expected int, got str", using the short type names from type_name.
void expected_error(const Where& where, const char* what, PyObject* obj) {
    type_error(where.str() + ": expected " + what + ", got " + type_name(obj));
}

// ---- integers ------------------------------------------------------------

namespace {

// `o` itself when it is an int, else its __index__ (kept alive in `holder`);
// floats are refused rather than truncated.
PyObject* as_int(PyObject* o, const Where& w, Ref& holder) {
    // bool is an int subclass, so True and False pass here as 1 and 0.
    if (PyLong_Check(o)) return o;
    // This check gives the float case the argument path before __index__ is tried; numpy integer
    // scalars and other index types go through __index__ below.
    if (PyFloat_Check(o)) type_error(w.str() + ": 'float' object cannot be interpreted as an integer");
    // The pointer returned by this function is borrowed from holder, so the caller's Ref must
    // outlive every use of that pointer.
    holder = Ref::steal(PyNumber_Index(o));
    if (!holder) rethrow_with_context(w);
    return holder.get();
}

}  // namespace

// Reads the value as signed first, which separates "negative" from "too large" without raising.
// Worked cases: with bits 8 and max 255, the value 300 gives "300 does not fit in an unsigned
// 8-bit integer"; with bits 64, 2**63 overflows the signed read but fits the unsigned one. With
// bits 64, 2**64 fails both reads and gives "int too large".
unsigned long long load_unsigned(PyObject* o, const Where& w, unsigned long long max_value, int bits) {
    Ref index;
    o = as_int(o, w, index);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    // A genuine -1 has no error set and falls through to the negative check; only -1 with an error
    // pending is a failed conversion.
    if (v == -1 && PyErr_Occurred()) rethrow_with_context(w);
    if (overflow < 0 || (overflow == 0 && v < 0))
        overflow_error(w.str() + ": can't convert negative int to unsigned");
    unsigned long long u = static_cast<unsigned long long>(v);
    if (overflow > 0) {
        u = PyLong_AsUnsignedLongLong(o);
        if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            // The placeholder max_value matters only for bits below 64, where the size check that
            // follows reports the value with its own text.
            u = max_value;
            if (bits >= 64) overflow_error(w.str() + ": int too large for an unsigned 64-bit integer");
        }
    }
    // Any value above LLONG_MAX cannot fit in fewer than 64 bits. Testing overflow here also
    // covers the case where u was replaced by max_value after the unsigned read failed, which "u >
    // max_value" alone would let through.
    if (u > max_value || (overflow > 0 && bits < 64)) {
        Ref text = Ref::steal(PyObject_Str(o));
        const char* s = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
        if (!s) PyErr_Clear();
        overflow_error(w.str() + ": " + (s ? s : "value") + " does not fit in an unsigned " + std::to_string(bits) +
                       "-bit integer");
    }
    return u;
}

// Values outside the long long range raise OverflowError inside PyLong_AsLongLong, and
// rethrow_with_context puts the argument path in front of it.
long long load_signed(PyObject* o, const Where& w) {
    Ref index;
    o = as_int(o, w, index);
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) rethrow_with_context(w);
    return v;
}

// ---- arrays --------------------------------------------------------------

bool load_float64_array(PyObject* o, std::vector<double>& out) {
    // This returns false without setting an error for anything that is not a one-dimensional,
    // native-order, aligned float64 array, so the caller chooses its own fallback, as
    // StateReader::f64s does with lists. Unlike dtype_matches, only the exact NPY_DOUBLE type
    // number is accepted.
    if (!PyArray_Check(o)) return false;
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(a) != 1 || PyArray_TYPE(a) != NPY_DOUBLE || !PyArray_ISNOTSWAPPED(a) || !PyArray_ISALIGNED(a))
        return false;
    const npy_intp n = PyArray_DIM(a, 0);
    const npy_intp stride = PyArray_STRIDE(a, 0);
    const char* base = static_cast<const char*>(PyArray_DATA(a));
    // A broadcast view (stride 0) claims any length without the memory.
    qor::check_allocation<double>({static_cast<std::size_t>(n)});
    out.resize(static_cast<std::size_t>(n));
    // Reading through the byte stride lets strided and negative-stride views be copied element by
    // element; with a negative stride, base + i * stride walks backwards.
    for (npy_intp i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = *reinterpret_cast<const double*>(base + i * stride);
    return true;
}

namespace {

// Equivalent type numbers are also accepted, for example NPY_LONG and NPY_LONGLONG where both are
// 64-bit. Byte-swapped arrays are refused because the data is read in native order.
bool dtype_matches(PyArrayObject* a, int type_num) {
    const int t = PyArray_TYPE(a);
    if (t != type_num && !PyArray_EquivTypenums(t, type_num)) return false;
    return PyArray_ISNOTSWAPPED(a);
}

// For an array, the "got" part names its dimension count and dtype, for example "got a
// 2-dimensional numpy.ndarray of dtype int64".
[[noreturn]] void array_type_error(PyObject* o, const std::string& where, const char* dtype_name) {
    std::string got;
    if (PyArray_Check(o)) {
        auto* a = reinterpret_cast<PyArrayObject*>(o);
        Ref dt = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(PyArray_DESCR(a))));
        const char* s = dt ? PyUnicode_AsUTF8(dt.get()) : nullptr;
        if (!s) PyErr_Clear();
        got = "a " + std::to_string(PyArray_NDIM(a)) + "-dimensional numpy.ndarray of dtype " + (s ? s : "?");
    } else {
        got = type_name(o);
    }
    type_error(where + ": expected a one-dimensional numpy.ndarray of dtype " + dtype_name + ", got " + got);
}

}  // namespace

// This is the check done while arguments are converted. Writability, contiguity and memory overlap
// wait for finalize_array, which also checks the shape and dtype again.
PyArrayObject* check_array_type(PyObject* o, const Where& w, int type_num, const char* dtype_name) {
    if (!PyArray_Check(o)) array_type_error(o, w.str(), dtype_name);
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    if (PyArray_NDIM(a) != 1 || !dtype_matches(a, type_num)) array_type_error(o, w.str(), dtype_name);
    return a;
}

void CallBorrows::add(const char* name, const char* begin, const char* end, bool writable) {
    // This records each borrowed byte range [begin, end) of one call and refuses an overlap only
    // when at least one of the two arrays is written. Ranges are half-open, so ranges that merely
    // touch do not conflict. For example, a written range [100, 180) and a read range [160, 240)
    // conflict, and the error names both arguments.
    if (begin == end) return;  // an empty array borrows no memory
    for (int i = 0; i < count_; ++i) {
        const Entry& e = entries_[i];
        if (!(writable || e.writable) || e.end <= begin || end <= e.begin) continue;
        // Which message is used depends on which side writes: the array being added, or the
        // earlier argument it overlaps.
        if (writable)
            value_error(std::string(name) + ": this call writes into the array, so it must not share memory with argument '" +
                        e.name + "'");
        value_error(std::string(name) + ": the array shares memory with argument '" + e.name +
                    "', which this call writes into");
    }
    if (count_ == capacity) return;  // more arrays than any signature has: nothing left to conflict with
    entries_[count_++] = Entry{name, begin, end, writable};
}

// Runs after every argument is converted. It finds the byte span the view covers, including any
// gaps between strided elements. With n = 4, stride -8, item size 8 and data D, the span is [D-24,
// D+8). With stride 16 it is [D, D+56), so arrays that touch skipped elements also count as
// overlapping.
std::size_t finalize_array(PyArrayObject* a, CallBorrows& borrows, const Param& p, int type_num,
                           const char* dtype_name, bool writable, bool allow_strided) {
    // Converting a later argument may have run Python code that reshaped this array.
    if (PyArray_NDIM(a) != 1 || !dtype_matches(a, type_num))
        array_type_error(reinterpret_cast<PyObject*>(a), p.name, dtype_name);
    const npy_intp n = PyArray_DIM(a, 0);
    const npy_intp stride = PyArray_STRIDE(a, 0);
    const npy_intp item = PyArray_ITEMSIZE(a);
    const char* data = static_cast<const char*>(PyArray_DATA(a));
    // Read-only arrays are refused before the borrow is recorded, so a rejected call leaves no
    // entry behind.
    if (writable && !PyArray_ISWRITEABLE(a))
        value_error(p.name + ": the array is read-only, but this call writes into it");
    // An empty array skips both the borrow and the layout check, so an empty array of any layout
    // is accepted.
    if (n > 0) {
        const char* first = stride >= 0 ? data : data + (n - 1) * stride;
        const char* last = (stride >= 0 ? data + (n - 1) * stride : data) + item;
        borrows.add(p.name.c_str(), first, last, writable);
        if (!allow_strided) {
            // A negative-stride or gapped view fails this check, so when allow_strided is false it
            // is refused, even though its span was already recorded above.
            const bool contiguous = PyArray_IS_C_CONTIGUOUS(a) || PyArray_IS_F_CONTIGUOUS(a);
            if (!contiguous || !PyArray_ISALIGNED(a))
                value_error(p.noncontiguous_message ? p.noncontiguous_message : not_contiguous_message);
        }
    }
    return static_cast<std::size_t>(n);
}

namespace {

// Destructor of the capsule. The owner is stored as the capsule pointer and the release function
// as its context. The name here must match the one given to PyCapsule_New, or PyCapsule_GetPointer
// returns null and nothing is released.
void release_capsule(PyObject* capsule) {
    auto* release = reinterpret_cast<void (*)(void*)>(PyCapsule_GetContext(capsule));
    void* owner = PyCapsule_GetPointer(capsule, "qor_kernel.buffer");
    if (release && owner) release(owner);
}

}  // namespace

// Takes ownership of owner. An empty result or null data releases the owner at once and returns a
// fresh array that borrows no memory. Otherwise the array wraps data without copying, and its base
// capsule keeps the owner until numpy drops the last array or view over the buffer.
PyObject* ndarray_from_buffer(void* data, std::size_t size, int type_num, void* owner, void (*release)(void*)) {
    npy_intp dims[1] = {static_cast<npy_intp>(size)};
    // Both the empty case and the null-data case come here.
    if (size == 0 || !data) {
        release(owner);
        return check(PyArray_SimpleNew(1, dims, type_num));
    }
    Ref capsule = Ref::steal(PyCapsule_New(owner, "qor_kernel.buffer", &release_capsule));
    if (!capsule) {
        release(owner);
        throw_current();
    }
    // PyCapsule_New accepts only the pointer, name and destructor, so the release function is
    // attached afterwards as the capsule's context.
    if (PyCapsule_SetContext(capsule.get(), reinterpret_cast<void*>(release)) < 0) throw_current();
    Ref array = Ref::steal(PyArray_SimpleNewFromData(1, dims, type_num, data));
    if (!array) throw_current();
    // SetBaseObject takes the capsule's reference even when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) throw_current();
    return array.release();
}

// ---- signatures ----------------------------------------------------------

Signature::Signature(std::string function_name, const Arg* args, std::size_t count) : name_(std::move(function_name)) {
    // Builds one Param per Arg. Each name is interned so bind_keyword can first match by pointer
    // identity. Each default is turned into a Python object once and kept for the signature's
    // lifetime; any other alternative of default_value leaves default_object empty, which
    // fill_defaults treats as a required parameter.
    for (std::size_t k = 0; k < count; ++k) {
        const Arg& a = args[k];
        Param p;
        p.name = a.name;
        p.name_object = Ref::steal(PyUnicode_InternFromString(a.name));
        p.noncontiguous_message = a.noncontiguous_message;
        std::visit(
            [&](const auto& d) {
                using D = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<D, double>)
                    p.default_object = Ref::steal(PyFloat_FromDouble(d));
                else if constexpr (std::is_same_v<D, long long>)
                    p.default_object = Ref::steal(PyLong_FromLongLong(d));
                else if constexpr (std::is_same_v<D, unsigned long long>)
                    p.default_object = Ref::steal(PyLong_FromUnsignedLongLong(d));
                else if constexpr (std::is_same_v<D, bool>)
                    p.default_object = Ref::borrow(d ? Py_True : Py_False);
                else if constexpr (std::is_same_v<D, const char*>)
                    p.default_object = Ref::steal(PyUnicode_FromString(d));
                else if constexpr (std::is_same_v<D, NoneDefault>)
                    p.default_object = Ref::borrow(Py_None);
            },
            a.default_value);
        params_.push_back(std::move(p));
    }
}

// Slots still null after positional and keyword binding receive the default, a borrowed pointer
// owned by the Param. A missing required parameter reports a 1-based position, for example "f()
// missing required argument 'x' (pos 2)".
void Signature::fill_defaults(PyObject** out) const {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        if (out[i]) continue;
        if (!params_[i].default_object)
            type_error(name_ + "() missing required argument '" + params_[i].name + "' (pos " + std::to_string(i + 1) + ")");
        out[i] = params_[i].default_object.get();
    }
}

// Looks keywords up in two passes: pointer identity against the interned names, then string
// comparison. A non-str key gets eq = 1 and never matches, so it is reported as unexpected. For
// f(1, a=2), where a is parameter 0, found = 0 < nargs gives "multiple values".
void Signature::bind_keyword(PyObject* key, PyObject* value, Py_ssize_t nargs, PyObject** out) const {
    std::size_t found = params_.size();
    for (std::size_t i = 0; i < params_.size(); ++i)
        if (params_[i].name_object.get() == key) { found = i; break; }
    if (found == params_.size()) {
        for (std::size_t i = 0; i < params_.size(); ++i) {
            const int eq = PyUnicode_Check(key) ? PyUnicode_Compare(key, params_[i].name_object.get()) : 1;
            // A failed comparison is cleared and treated as no match, so only the TypeError below
            // reaches the caller.
            if (eq == -1 && PyErr_Occurred()) PyErr_Clear();
            if (eq == 0) { found = i; break; }
        }
    }
    if (found == params_.size()) {
        Ref r = Ref::steal(PyObject_Str(key));
        const char* s = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
        if (!s) PyErr_Clear();
        type_error(name_ + "() got an unexpected keyword argument '" + (s ? s : "?") + "'");
    }
    if (static_cast<Py_ssize_t>(found) < nargs || out[found])
        type_error(name_ + "() got multiple values for argument '" + params_[found].name + "'");
    out[found] = value;
}

namespace {
// Chooses the wording from the counts. A max of 0 with 1 given reads "takes no positional
// arguments but 1 was given", and 2 with 3 given reads "takes 2 positional arguments but 3 were
// given".
[[noreturn]] void too_many(const std::string& name, std::size_t max, Py_ssize_t given) {
    type_error(name + "() takes " + (max == 0 ? std::string("no") : std::to_string(max)) + " positional argument" +
               (max == 1 ? "" : "s") + " but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given");
}
}  // namespace

// In the vectorcall convention, keyword values follow the nargs positional values in args, and
// their names sit in kwnames, hence args[nargs + k]. out needs room for every parameter, and every
// pointer it receives is borrowed.
void Signature::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) const {
    const std::size_t n = params_.size();
    if (nargs > static_cast<Py_ssize_t>(n)) too_many(name_, n, nargs);
    // Null marks a slot not yet bound, which bind_keyword uses to detect duplicates and
    // fill_defaults uses to find missing arguments.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Py_ssize_t>(i) < nargs ? args[i] : nullptr;
    if (kwnames) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) bind_keyword(PyTuple_GET_ITEM(kwnames, k), args[nargs + k], nargs, out);
    }
    fill_defaults(out);
}

// The same binding rules for the classic calling convention, where positional arguments come as a
// tuple and keywords as a dict (or null).
void Signature::bind(PyObject* args, PyObject* kwargs, PyObject** out) const {
    const std::size_t n = params_.size();
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > static_cast<Py_ssize_t>(n)) too_many(name_, n, nargs);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<Py_ssize_t>(i) < nargs ? PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)) : nullptr;
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(key, value, nargs, out);
    }
    fill_defaults(out);
}

// Produces the signature text, for example "($self, x, y=1.0)", using each default's repr. A repr
// that fails is shown as "=...". A non-empty self_marker comes first.
std::string Signature::text(const char* self_marker) const {
    std::string out = "(";
    bool first = true;
    if (self_marker && *self_marker) {
        out += self_marker;
        first = false;
    }
    for (const Param& p : params_) {
        if (!first) out += ", ";
        first = false;
        out += p.name;
        if (p.default_object) {
            Ref r = Ref::steal(PyObject_Repr(p.default_object.get()));
            const char* s = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
            if (!s) PyErr_Clear();
            out += '=';
            out += s ? s : "...";
        }
    }
    return out + ")";
}

// "name(sig)\n--\n\n" at the start of a docstring is the form CPython reads into
// __text_signature__, so inspect.signature works on these functions.
std::string make_doc(const std::string& name, const std::string& sig_text, const char* doc) {
    std::string out = name + sig_text + "\n--\n\n";
    if (doc) out += doc;
    return out;
}

// ---- module and classes --------------------------------------------------

const char* keep_string(std::string s) {
    // A deque never moves its existing elements on push_back, so every pointer returned stays
    // valid for the process's lifetime, as PyMethodDef and PyType_Spec require for their raw char
    // pointers.
    static std::deque<std::string> kept;
    kept.push_back(std::move(s));
    return kept.back().c_str();
}

// all_ collects every published name; finish installs this same list object as __all__.
Module::Module(PyObject* module) : module_(module), all_(Ref::steal(check(PyList_New(0)))) {}

// Takes ownership of object even when it is null; a null object means the call that created it
// failed, and that error is propagated. PyModule_AddObjectRef adds its own reference, so owned
// drops this one when the function returns.
void Module::publish(const char* name, PyObject* object) {
    Ref owned = Ref::steal(object);
    if (!owned) throw_current();
    if (PyModule_AddObjectRef(module_, name, owned.get()) < 0) throw_current();
    Ref n = Ref::steal(check(PyUnicode_FromString(name)));
    if (PyList_Append(all_.get(), n.get()) < 0) throw_current();
}

namespace {

// A function-local static is initialised on first use, whatever the static initialisation order
// across translation units.
std::vector<EntryInfo>& entries() {
    static std::vector<EntryInfo> all;
    return all;
}

// Decoding here is strict, unlike raise(): invalid UTF-8 in registration text becomes an error
// instead of replacement characters.
PyObject* new_text(const std::string& s) {
    return check(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict"));
}

// Takes ownership of value even when it is null or the insert fails; PyDict_SetItemString adds its
// own reference.
void set_item(PyObject* dict, const char* key, PyObject* value) {
    Ref owned = Ref::steal(value);
    if (!owned || PyDict_SetItemString(dict, key, owned.get()) < 0) throw_current();
}

// One entry as a dict: name, kind, params (name, type, default repr or None,
// contiguous, noncontiguous_message), returns, exclusive.
Ref entry_dict(const EntryInfo& e) {
    // param(i) is read for each index of e.params, so the signature must list at least as many
    // parameters, in the same order. Without a signature, parameters are named "value" and have no
    // default or message.
    Ref d = Ref::steal(check(PyDict_New()));
    set_item(d.get(), "name", new_text(e.name));
    set_item(d.get(), "kind", new_text(e.kind));
    Ref params = Ref::steal(check(PyList_New(0)));
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        Ref p = Ref::steal(check(PyDict_New()));
        const Param* declared = e.signature ? &e.signature->param(i) : nullptr;
        set_item(p.get(), "name", new_text(declared ? declared->name : "value"));
        set_item(p.get(), "type", new_text(e.params[i].type));
        set_item(p.get(), "default",
                 declared && declared->default_object ? check(PyObject_Repr(declared->default_object.get()))
                                                      : Py_NewRef(Py_None));
        set_item(p.get(), "contiguous", Py_NewRef(e.params[i].contiguous ? Py_True : Py_False));
        set_item(p.get(), "noncontiguous_message",
                 declared && declared->noncontiguous_message ? new_text(declared->noncontiguous_message)
                                                             : Py_NewRef(Py_None));
        if (PyList_Append(params.get(), p.get()) < 0) throw_current();
    }
    // params.release() passes the reference to set_item, which takes it over.
    set_item(d.get(), "params", params.release());
    set_item(d.get(), "returns", new_text(e.returns));
    set_item(d.get(), "exclusive", Py_NewRef(e.exclusive ? Py_True : Py_False));
    return d;
}

}  // namespace

void record_entry(EntryInfo info) {
    // Several modules may not be created from one process (multi-phase
    // initialisation may run again after a failed import): keep the latest.
    for (EntryInfo& e : entries())
        if (e.name == info.name) {
            e = std::move(info);
            return;
        }
    // Entries are keyed by name through a linear scan, so the vector holds at most one entry per
    // name.
    entries().push_back(std::move(info));
}

const std::vector<EntryInfo>& recorded_entries() { return entries(); }

void registration_error(const std::string& name, const std::string& problem) {
    // Produces "registration of <name>: <problem>" as a RuntimeError.
    raise(PyExc_RuntimeError, "registration of " + name + ": " + problem);
}

void Module::finish() {
    // __all__ is this same list object, so names published later still appear in it.
    // _registrations, by contrast, is a tuple snapshot of the entries recorded so far.
    if (PyModule_AddObjectRef(module_, "__all__", all_.get()) < 0) throw_current();
    // The typed interface of every entry point, read by the tests (stub check
    // and the frame rules over every entry); private, not in __all__.
    Ref list = Ref::steal(check(PyList_New(0)));
    for (const EntryInfo& e : entries())
        if (PyList_Append(list.get(), entry_dict(e).get()) < 0) throw_current();
    Ref registrations = Ref::steal(check(PyList_AsTuple(list.get())));
    if (PyModule_AddObjectRef(module_, "_registrations", registrations.get()) < 0) throw_current();
}

void Module::add_function(const char* name, FastFunction f, const std::string& sig_text, const char* doc) {
    // The PyMethodDef is heap-allocated and kept, because the function object refers to it for as
    // long as it exists. The FastFunction is cast through void(*)() because its real signature
    // differs from PyCFunction; the METH_FASTCALL | METH_KEYWORDS flags tell CPython how to call
    // it.
    auto* def = new PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f)),
                                METH_FASTCALL | METH_KEYWORDS, keep_string(make_doc(name, sig_text, doc))};
    Ref module_name = Ref::steal(check(PyModule_GetNameObject(module_)));
    publish(name, PyCFunction_NewEx(def, module_, module_name.get()));
}

// Builds a heap type from a spec. Without tp_new, DISALLOW_INSTANTIATION stops Python code from
// constructing instances. IMMUTABLETYPE forbids setting attributes on the class. The name and doc
// go through keep_string so the pointers handed to the spec remain valid.
PyObject* create_class(Module& m, const char* name, const std::string& doc, std::size_t basicsize,
                       destructor dealloc, newfunc tp_new, PyMethodDef* methods, PyGetSetDef* getsets) {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    slots.push_back({Py_tp_doc, const_cast<char*>(keep_string(doc))});
    slots.push_back({Py_tp_methods, methods});
    slots.push_back({Py_tp_getset, getsets});
    if (tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(tp_new)});
    slots.push_back({0, nullptr});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (!tp_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{keep_string(std::string("qor_kernel.") + name), static_cast<int>(basicsize), 0, flags, slots.data()};
    PyObject* type = PyType_FromModuleAndSpec(m.get(), &spec, nullptr);
    if (!type) throw_current();
    // publish consumes one reference and the module adds its own, so without this increment the
    // returned pointer would rest only on the module's reference.
    Py_INCREF(type);  // one reference stays with the C++ side (class_type<T>)
    m.publish(name, type);
    return type;
}

}  // namespace qor::py

// ---- pickling ------------------------------------------------------------

namespace qor::py {

// A top-level state is a tuple holding the class name at item 0, state_version at item 1, then the
// fields in write order. StateReader(state, cls) checks the header and must read the fields in
// that same order.
StateWriter::StateWriter(const char* cls) : list_(Ref::steal(check(PyList_New(0)))) {
    text(cls);
    i64(state_version);
}

// A nested writer has no header; StateReader::nested reads it back without any class or version
// check.
StateWriter::StateWriter() : list_(Ref::steal(check(PyList_New(0)))) {}

void StateWriter::push(PyObject* item) {
    // Takes ownership of item; a null item means its creation failed, and that error is raised
    // here.
    Ref owned = Ref::steal(check(item));
    if (PyList_Append(list_.get(), owned.get()) < 0) throw_current();
}

void StateWriter::f64(double v) { push(PyFloat_FromDouble(v)); }
void StateWriter::i64(long long v) { push(PyLong_FromLongLong(v)); }
void StateWriter::u64(unsigned long long v) { push(PyLong_FromUnsignedLongLong(v)); }
void StateWriter::flag(bool v) { push(PyBool_FromLong(v ? 1 : 0)); }
void StateWriter::text(std::string_view v) {
    push(PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size())));
}

// Float sequences are stored as a fresh, contiguous native float64 array, which load_float64_array
// accepts when reading back. An empty span makes an empty array and copies nothing.
void StateWriter::f64s(std::span<const double> v) {
    npy_intp dims[1] = {static_cast<npy_intp>(v.size())};
    PyObject* a = check(PyArray_SimpleNew(1, dims, NPY_DOUBLE));
    if (!v.empty()) std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)), v.data(), v.size() * sizeof(double));
    push(a);
}

void StateWriter::i64s(std::span<const std::int64_t> v) {
    Ref list = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(PyLong_FromLongLong(v[i])));
    push(list.release());
}

void StateWriter::u64s(std::span<const std::uint64_t> v) {
    Ref list = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(v.size()))));
    for (std::size_t i = 0; i < v.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), check(PyLong_FromUnsignedLongLong(v[i])));
    push(list.release());
}

// The nested writer is finished into a tuple and stored as a single item of this state.
void StateWriter::nested(StateWriter&& w) { push(w.finish().release()); }

// Returns a tuple snapshot of the items pushed so far.
Ref StateWriter::finish() { return Ref::steal(check(PyList_AsTuple(list_.get()))); }

// A reader for a nested tuple, with no header check. Its path names the item for error messages,
// for example "<cls> state <item>".
StateReader::StateReader(Ref tuple, std::string path) : tuple_(std::move(tuple)), path_(std::move(path)) {
    size_ = PyTuple_GET_SIZE(tuple_.get());
}

// Borrows state and checks three things: it is a tuple, item 0 is exactly the class name, and item
// 1 equals state_version. Reading then continues from item 2.
StateReader::StateReader(PyObject* state, const char* cls) : path_(std::string(cls) + " state") {
    if (!PyTuple_Check(state))
        value_error(path_ + ": expected a tuple, got " + type_name(state));
    tuple_ = Ref::borrow(state);
    size_ = PyTuple_GET_SIZE(state);
    PyObject* tag = size_ > 0 ? PyTuple_GET_ITEM(state, 0) : nullptr;
    const char* tag_text = tag && PyUnicode_Check(tag) ? PyUnicode_AsUTF8(tag) : nullptr;
    // A tag that is not a str, or one PyUnicode_AsUTF8 cannot encode (such as a str with lone
    // surrogates), is cleared and counted as the wrong class name.
    if (!tag_text) PyErr_Clear();
    if (!tag_text || std::strcmp(tag_text, cls) != 0)
        value_error(path_ + ": not a state of " + cls + " (its first item is not the class name)");
    // The index is set to 1 so that i64 reads the version from item 1, just past the class name.
    index_ = 1;
    const long long version = i64("version");
    if (version != state_version)
        value_error(path_ + ": unsupported version " + std::to_string(version) + " (expected " +
                    std::to_string(state_version) + ")");
}

void StateReader::invalid(const std::string& problem) const { value_error(path_ + ": " + problem); }

// The item label is used only in messages. The index advances before returning, which is why the
// checks that follow report index_ - 1.
PyObject* StateReader::next(const char* item) {
    if (index_ >= size_)
        value_error(path_ + ": item " + std::to_string(index_) + " (" + item + ") is missing");
    return PyTuple_GET_ITEM(tuple_.get(), index_++);
}

void StateReader::wrong_type(const char* item, const char* expected, PyObject* got) const {
    value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") must be " + expected + ", not " +
                type_name(got));
}

double StateReader::f64(const char* item) {
    PyObject* o = next(item);
    // Exact type checks accept only the types StateWriter produces, so an int stored where a float
    // is expected is refused.
    if (!PyFloat_CheckExact(o)) wrong_type(item, "a float", o);
    return PyFloat_AS_DOUBLE(o);
}

long long StateReader::i64(const char* item) {
    PyObject* o = next(item);
    // bool is not an exact int, so True is refused here; values outside the long long range are
    // reported as out of range.
    if (!PyLong_CheckExact(o)) wrong_type(item, "an int", o);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow) value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") is out of range");
    if (v == -1 && PyErr_Occurred()) throw_current();
    return v;
}

unsigned long long StateReader::u64(const char* item) {
    PyObject* o = next(item);
    if (!PyLong_CheckExact(o)) wrong_type(item, "an int", o);
    // Negative ints make PyLong_AsUnsignedLongLong fail too; that error is cleared and reported as
    // out of range.
    const unsigned long long v = PyLong_AsUnsignedLongLong(o);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") is out of range");
    }
    return v;
}

bool StateReader::flag(const char* item) {
    PyObject* o = next(item);
    if (!PyBool_Check(o)) wrong_type(item, "a bool", o);
    return o == Py_True;
}

std::string StateReader::text(const char* item) {
    PyObject* o = next(item);
    if (!PyUnicode_CheckExact(o)) wrong_type(item, "a str", o);
    Py_ssize_t size = 0;
    // Fails for strs that UTF-8 cannot encode, such as those with lone surrogates; the error is
    // cleared and replaced with this reader's message.
    const char* s = PyUnicode_AsUTF8AndSize(o, &size);
    if (!s) {
        PyErr_Clear();
        value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") is not valid text");
    }
    return std::string(s, static_cast<std::size_t>(size));
}

std::vector<double> StateReader::f64s(const char* item) {
    // Accepts either an array (as StateWriter::f64s writes it) or an exact list of exact floats;
    // an empty list gives an empty vector. A non-native or misaligned array fails
    // load_float64_array and, unless it is a list, ends in the type error.
    PyObject* o = next(item);
    std::vector<double> out;
    if (load_float64_array(o, out)) return out;
    if (PyList_CheckExact(o)) {
        const Py_ssize_t n = PyList_GET_SIZE(o);
        out.resize(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* x = PyList_GET_ITEM(o, i);
            if (!PyFloat_CheckExact(x)) wrong_type(item, "a one-dimensional float64 array or a list of floats", x);
            out[static_cast<std::size_t>(i)] = PyFloat_AS_DOUBLE(x);
        }
        return out;
    }
    wrong_type(item, "a one-dimensional float64 array", o);
}

std::vector<double> StateReader::f64s(const char* item, std::size_t size) {
    std::vector<double> out = f64s(item);
    // The length is checked after the read, so index_ - 1 still names this item in the message.
    if (out.size() != size)
        value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") has length " +
                    std::to_string(out.size()) + ", expected " + std::to_string(size));
    return out;
}

std::vector<std::int64_t> StateReader::i64s(const char* item) {
    PyObject* o = next(item);
    // Only lists are accepted, which is what StateWriter::i64s writes; arrays of ints are refused.
    if (!PyList_CheckExact(o)) wrong_type(item, "a list of ints", o);
    const Py_ssize_t n = PyList_GET_SIZE(o);
    std::vector<std::int64_t> out(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* x = PyList_GET_ITEM(o, i);
        if (!PyLong_CheckExact(x)) wrong_type(item, "a list of ints", x);
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
        if (overflow) value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") is out of range");
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

std::vector<std::uint64_t> StateReader::u64s(const char* item) {
    PyObject* o = next(item);
    // Only lists are accepted, which is what StateWriter::u64s writes; each element must be an
    // exact int within the unsigned 64-bit range.
    if (!PyList_CheckExact(o)) wrong_type(item, "a list of ints", o);
    const Py_ssize_t n = PyList_GET_SIZE(o);
    std::vector<std::uint64_t> out(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* x = PyList_GET_ITEM(o, i);
        if (!PyLong_CheckExact(x)) wrong_type(item, "a list of ints", x);
        const unsigned long long v = PyLong_AsUnsignedLongLong(x);
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            value_error(path_ + ": item " + std::to_string(index_ - 1) + " (" + item + ") is out of range");
        }
        out[static_cast<std::size_t>(i)] = v;
    }
    return out;
}

// The parent has already moved past this item. The child reads the nested tuple from its own
// start, and its path adds the item label, so errors inside it name the nesting.
StateReader StateReader::nested(const char* item) {
    PyObject* o = next(item);
    if (!PyTuple_CheckExact(o)) wrong_type(item, "a tuple", o);
    return StateReader(Ref::borrow(o), path_ + " " + item);
}

void StateReader::end() const {
    // Requires every item to have been read. For example, with size 6 and index 4 the message is
    // "2 unexpected item(s) after item 3".
    if (index_ != size_)
        value_error(path_ + ": " + std::to_string(size_ - index_) + " unexpected item(s) after item " +
                    std::to_string(index_ - 1));
}

}  // namespace qor::py
