// The arguments Python callers give, checked and named in their errors:
// offsets and ranges (in characters for a str beyond ASCII), the match
// kind, the number of threads.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <acmatch/detail/split.hpp>
#include <acmatch/detail/text_source.hpp>
#include <acmatch/options.hpp>
#include "texts.hpp"


namespace acmatch::python {

namespace py = pybind11;
using acmatch::detail::text_source;

// A value given for an offset: an int or anything with __index__ (NumPy's
// integers); None only where `none_means` is given. Returns false when it is
// out of any offset's range (negative, or past 2^63 - 1): outside the text.
inline bool offset_of(const py::handle& value, const char* name, std::optional<int64_t> none_means, int64_t& offset) {
    if (value.is_none() && none_means) {
        offset = *none_means;
        return true;
    }
    if (PyBool_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) == 0) {
        throw py::type_error(std::string(name) + " must be an int" + (none_means ? " or None" : "") + ", not " +
                             type_name(value));
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    offset = overflow != 0 ? (overflow > 0 ? INT64_MAX : INT64_MIN) : static_cast<int64_t>(v);
    return overflow == 0;
}

// A value with __index__ as its int shows it (NumPy's integers too), else as str() shows it.
inline std::string shown_value(const py::handle& value) {
    if (PyIndex_Check(value.ptr()) != 0 && PyBool_Check(value.ptr()) == 0) {
        const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (index) return std::string(py::str(index));
        PyErr_Clear();
    }
    return std::string(py::str(value));
}

// [start, end) of something of `size` bytes (a "text" or a "file"), end None
// meaning its end; outside it, or an end before the start, is ValueError
// naming the value as given.
inline std::pair<uint64_t, uint64_t> range_of(const char* what, uint64_t size, const py::handle& start, const py::handle& end) {
    int64_t from = 0, to = 0;
    const bool from_fits = offset_of(start, "start", std::nullopt, from);
    const bool to_fits = offset_of(end, "end", static_cast<int64_t>(size), to);
    const std::string n = std::to_string(size);
    if (!from_fits || from < 0 || static_cast<uint64_t>(from) > size) {
        throw py::value_error("start " + shown_value(start) + " is outside the " + what + ", which has " + n +
                              " bytes; it must be from 0 to " + n);
    }
    if (!to_fits || to < from || static_cast<uint64_t>(to) > size) {
        throw py::value_error("end " + shown_value(end) + " is outside the " + what + " or before start " +
                              std::to_string(from) + "; it must be from " + std::to_string(from) + " to " + n);
    }
    return {static_cast<uint64_t>(from), static_cast<uint64_t>(to)};
}

// The range of `v` that start and end give (in characters for a str
// beyond ASCII), as the byte range the walk reads.
// Characters are counted on from `anchor` when it lies at or before start;
// the range's start and end are left in `start_at` and `end_at`, in both
// counts.
inline text_source range_in(const text_view& v, const py::handle& start, const py::handle& end, char_anchor anchor = {},
                            char_anchor* start_at = nullptr, char_anchor* end_at = nullptr) {
    auto [from, to] = range_of("text", v.length(), start, end);
    const std::size_t from_chars = from, to_chars = to;
    if (v.in_chars()) {
        if (anchor.chars > from || anchor.byte > v.bytes().size() || !starts_char(v.bytes(), anchor.byte)) anchor = {};
        const std::size_t from_byte = byte_of_char(v.bytes(), from, anchor);
        to = from == to ? from_byte : byte_of_char(v.bytes(), to, {from_byte, from});
        from = from_byte;
    }
    if (start_at != nullptr) *start_at = {static_cast<std::size_t>(from), v.in_chars() ? from_chars : from};
    // Inside the range's first character, where the last range's search left off.
    if (v.in_chars() && anchor.start_byte != SIZE_MAX && anchor.chars == from_chars && anchor.byte == from &&
        anchor.start_byte < to) {
        from = anchor.start_byte;
    }
    if (end_at != nullptr) *end_at = {static_cast<std::size_t>(to), to_chars};
    return text_source::memory(v.bytes()).range(from, to);
}

// A number of threads as Python callers give it: an int (or anything with
// __index__) of 0 (every core) or more; anything else is TypeError or
// ValueError naming it, not pybind11's list of the call's types.
struct thread_count {
    unsigned value = 0;
};

// The match kind a Python caller names.
inline acmatch::match_kind kind_named(const py::handle& name) {
    if (PyUnicode_Check(name.ptr()) == 0) {
        throw py::type_error("match_kind must be a str, not " + type_name(name));
    }
    const auto kind = name.cast<std::string>();
    if (kind == "overlapping") return acmatch::match_kind::overlapping;
    if (kind == "leftmost_longest") return acmatch::match_kind::leftmost_longest;
    throw py::value_error("match_kind " + std::string(py::repr(name)) +
                          " is none of 'overlapping' and 'leftmost_longest'");
}

// At most the cores this process may use: more threads only wait their turn.
inline unsigned threads_of(unsigned threads) { return std::min(threads, acmatch::detail::usable_cores()); }

}  // namespace acmatch::python

namespace pybind11::detail {

template <>
struct type_caster<acmatch::python::thread_count> {
    PYBIND11_TYPE_CASTER(acmatch::python::thread_count, const_name("int"));

    // Read as an offset is (TypeError for anything but an int), then held to its own range.
    bool load(handle src, bool) {
        int64_t n = 0;
        const bool fits = acmatch::python::offset_of(src, "threads", std::nullopt, n);
        if (n < 0) throw value_error("threads " + acmatch::python::shown_value(src) + " must be 0 (every core) or more");
        if (!fits || n > UINT32_MAX) {
            throw value_error("threads " + acmatch::python::shown_value(src) + " must be at most 4294967295");
        }
        value.value = static_cast<unsigned>(n);
        return true;
    }
    static handle cast(acmatch::python::thread_count n, return_value_policy, handle) {
        return PyLong_FromUnsignedLong(n.value);
    }
};

}  // namespace pybind11::detail
