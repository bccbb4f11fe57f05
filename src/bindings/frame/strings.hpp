// Python str objects made from engine texts, and lists of such objects.
// Results that repeat the same few texts on every call (dict keys, enum
// names, the names a net or rule engine was built with) reuse one str
// object (interned once, or made once per object) instead of creating a new
// one per call.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/errors.hpp"
#include "frame/ref.hpp"

namespace qor::py {

// A new str from UTF-8 text; invalid bytes become U+FFFD.
inline Ref new_str(std::string_view text) {
    return Ref::steal(check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace")));
}

// The interned str of `text`, created on first use into `slot` and kept for
// the life of the process (the module supports one interpreter); borrowed.
inline PyObject* intern_once(PyObject*& slot, std::string_view text) {
    if (!slot) {
        PyObject* s = new_str(text).release();
        PyUnicode_InternInPlace(&s);
        slot = s;
    }
    return slot;
}

// A new list of n items; item(k) returns the k-th item as a Ref.
template <class Item>
Ref new_list(std::size_t n, Item&& item) {
    Ref out = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(n))));
    for (std::size_t k = 0; k < n; ++k) PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(k), item(k).release());
    return out;
}

// A new list sharing the given objects, in order.
inline Ref shared_list(std::span<const Ref> objects) {
    return new_list(objects.size(), [&](std::size_t k) { return objects[k]; });
}

// A new list sharing objects[indices[0]], objects[indices[1]], ...
inline Ref shared_list(std::span<const Ref> objects, std::span<const std::size_t> indices) {
    return new_list(indices.size(), [&](std::size_t k) { return objects[indices[k]]; });
}

// One new str per text, for texts that later results return again and again.
template <class Texts, class Text>
std::vector<Ref> new_strs(const Texts& texts, Text&& text_of) {
    std::vector<Ref> out;
    out.reserve(std::size(texts));
    for (const auto& t : texts) out.push_back(new_str(text_of(t)));
    return out;
}
template <class Texts>
std::vector<Ref> new_strs(const Texts& texts) {
    return new_strs(texts, [](const auto& t) -> std::string_view { return t; });
}

}  // namespace qor::py
