// What the module reads from Python objects: the bytes of a text (a str's
// UTF-8, or any buffer), held while the walks read them without the GIL;
// a column of texts; the patterns; and offsets between a str's characters
// and its UTF-8 bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>


namespace acmatch::python {

namespace py = pybind11;


// The bytes of a text or pattern, held for as long as they are read: a str
// (its UTF-8 bytes: an ASCII str's own, read in place; any other's, which
// the str makes once and keeps), or any object with the buffer protocol.
// A str beyond ASCII counts offsets in characters (chars()).
// A str's bytes, as the walks read them: an ASCII str's own, in place, or
// its UTF-8 (which the str makes once and keeps), whose offsets count
// characters (`chars` set to its length). `what` names it in errors.
inline std::string_view str_bytes(PyObject* text, const std::string& what, std::optional<std::size_t>& chars) {
    if (PyUnicode_READY(text) != 0) throw py::error_already_set();
    if (PyUnicode_IS_ASCII(text) != 0) {
        return {static_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
    }
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {  // a lone surrogate has no UTF-8
        PyErr_Clear();
        throw py::value_error(what + " is a str that UTF-8 cannot encode (a lone surrogate); pass bytes");
    }
    chars = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    return {utf8, static_cast<std::size_t>(size)};
}

inline std::string type_name(const py::handle& object) {
    return std::string(py::str(py::type::handle_of(object).attr("__name__")));
}

// The bytes an object with the buffer protocol lends through `buffer`
// (released by the caller), or the error that names it as `what`.
inline std::string_view buffer_bytes(PyObject* object, const std::string& what, Py_buffer& buffer) {
    if (PyObject_CheckBuffer(object) == 0) {
        throw py::type_error(what + " must be str, bytes or an object with the buffer protocol, not " +
                             type_name(object));
    }
    if (PyObject_GetBuffer(object, &buffer, PyBUF_SIMPLE) != 0) {
        // A released memoryview or a closed mmap says so itself (ValueError);
        // a strided view lends no simple view of its bytes (BufferError).
        if (PyErr_ExceptionMatches(PyExc_BufferError) == 0) throw py::error_already_set();
        PyErr_Clear();
        throw py::value_error(what + " is a " + type_name(object) +
                              " that is not one contiguous run of bytes; pass a contiguous copy, such as bytes(" +
                              what + ")");
    }
    return {static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

// The bytes of a text or pattern, held for as long as they are read: a str
// (str_bytes), or any object with the buffer protocol. A str beyond ASCII
// counts offsets in characters (in_chars()).
class text_view {
public:
    text_view(const py::handle& object, const char* what) {
        if (PyUnicode_Check(object.ptr()) != 0) {
            bytes_ = str_bytes(object.ptr(), what, chars_);
            return;
        }
        bytes_ = buffer_bytes(object.ptr(), what, buffer_);
        held_ = true;
    }
    ~text_view() {
        if (held_) PyBuffer_Release(&buffer_);
    }
    text_view(const text_view&) = delete;
    text_view& operator=(const text_view&) = delete;

    std::string_view bytes() const { return bytes_; }
    // Whether offsets count characters (a str beyond ASCII), and how many.
    bool in_chars() const { return chars_.has_value(); }
    std::size_t length() const { return chars_.value_or(bytes_.size()); }


private:
    Py_buffer buffer_{};                // the exported buffer, when held_
    bool held_ = false;                 // a buffer must be released
    std::string_view bytes_;            // what is read
    std::optional<std::size_t> chars_;  // a str beyond ASCII: its length
};

// Buffers lent by objects with the buffer protocol, each released once,
// when this goes (also when a constructor holding it throws half-way).
class lent_buffers {
public:
    lent_buffers() = default;
    ~lent_buffers() {
        for (Py_buffer& b : buffers_) PyBuffer_Release(&b);
    }
    lent_buffers(const lent_buffers&) = delete;
    lent_buffers& operator=(const lent_buffers&) = delete;

    // The bytes `object` lends (buffer_bytes), held until this goes.
    std::string_view borrow(PyObject* object, const std::string& what) {
        Py_buffer buffer{};
        const std::string_view bytes = buffer_bytes(object, what, buffer);
        buffers_.push_back(buffer);
        return bytes;
    }

private:
    std::deque<Py_buffer> buffers_;
};

// The texts of find_in_texts: every item of a sequence (a list or a tuple,
// or anything iterable), each read as text_view reads one and held while
// the walks read it. The items are taken into a tuple of this object's
// own first, so a list that another thread changes while the walks run
// (without the GIL) cannot let go of a text being read.
class text_list {
public:
    explicit text_list(const py::handle& texts) {
        items_ = py::reinterpret_steal<py::object>(PySequence_Tuple(texts.ptr()));
        if (!items_) {
            if (PyErr_ExceptionMatches(PyExc_TypeError) == 0) throw py::error_already_set();
            PyErr_Clear();
            throw py::type_error("texts must be a list, tuple, NumPy array or pandas Series of str or bytes");
        }
        const auto n = static_cast<std::size_t>(PyTuple_GET_SIZE(items_.ptr()));
        bytes_.reserve(n);
        in_chars_.reserve(n);
        for (std::size_t row = 0; row < n; ++row) {
            PyObject* const t = PyTuple_GET_ITEM(items_.ptr(), static_cast<Py_ssize_t>(row));
            std::optional<std::size_t> chars;
            if (PyUnicode_Check(t) != 0) {
                bytes_.push_back(str_bytes(t, "text " + std::to_string(row), chars));
            } else if (PyBytes_Check(t) != 0) {
                bytes_.emplace_back(PyBytes_AS_STRING(t), static_cast<std::size_t>(PyBytes_GET_SIZE(t)));
            } else if (const std::string missing = missing_value(t); !missing.empty()) {
                throw py::type_error("text " + std::to_string(row) + " is " + missing +
                                     ", not str or bytes; fill in missing texts first, as with series.fillna('')");
            } else if (is_numpy_scalar(t)) {  // a NumPy number lends its own bytes: not a text
                throw py::type_error("text " + std::to_string(row) + " must be str or bytes, not " + type_name(t));
            } else {
                bytes_.push_back(lent_.borrow(t, "text " + std::to_string(row)));
            }
            in_chars_.push_back(chars ? 1 : 0);
        }
    }

    std::span<const std::string_view> bytes() const { return bytes_; }
    std::span<const uint8_t> in_chars() const { return in_chars_; }  // by row: 1 where offsets count characters
    const py::object& items() const { return items_; }  // the texts, a tuple

private:
    // NumPy's scalar type (numpy.generic), or null when NumPy is not loaded.
    static bool is_numpy_scalar(PyObject* t) {
        static PyObject* const generic = [] {
            PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr());
            PyObject* type = numpy == nullptr ? nullptr : PyObject_GetAttrString(numpy, "generic");
            Py_XDECREF(numpy);
            PyErr_Clear();
            return type;  // kept for the process's life
        }();
        return generic != nullptr && PyObject_IsInstance(t, generic) == 1;
    }

    // What a missing value in a column is (None, a float NaN of Python's or
    // NumPy's, pandas.NA), or nothing for any other value.
    static std::string missing_value(PyObject* t) {
        if (t == Py_None) return "None";
        if (PyFloat_Check(t) != 0) return "a float (" + std::string(py::repr(t)) + ")";
        if (type_name(t) == "NAType") return "pandas.NA";
        if (is_numpy_scalar(t) && PyNumber_Check(t) != 0 && PyIndex_Check(t) == 0) {
            const double value = PyFloat_AsDouble(t);
            if (value == -1.0 && PyErr_Occurred() != nullptr) {
                PyErr_Clear();
                return {};
            }
            if (value != value) return "a float (" + type_name(t) + " nan)";  // NaN
        }
        return {};
    }

    py::object items_;  // the tuple, holding every text
    lent_buffers lent_; // lent by texts with the buffer protocol
    std::vector<std::string_view> bytes_;
    std::vector<uint8_t> in_chars_;
};

// Byte and character offsets of UTF-8 text. A byte starts a character
// unless it is a continuation byte (10xxxxxx).
inline bool starts_char(std::string_view utf8, std::size_t at) {
    return at >= utf8.size() || (static_cast<unsigned char>(utf8[at]) & 0xC0U) != 0x80U;
}
inline std::size_t chars_in(std::string_view utf8, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += starts_char(utf8, i) ? 1 : 0;
    return n;
}
// A place known in both counts: character `chars` starts at byte `byte`.
// Counting on from one (finditer's last range end) instead of from the
// text's start keeps a walk range by range over a long str linear.
struct char_anchor {
    std::size_t byte = 0, chars = 0;
    // Where a range starting at character `chars` starts in bytes, when
    // that lies inside it (leftmost-longest goes on after an occurrence
    // that ended inside a character); SIZE_MAX: at `byte`.
    std::size_t start_byte = SIZE_MAX;
};
// The byte offset of character `index` (at most the text's length),
// counted on from `from` (at or before it).
inline std::size_t byte_of_char(std::string_view utf8, std::size_t index, char_anchor from = {}) {
    std::size_t at = from.byte;
    for (std::size_t seen = from.chars; at < utf8.size(); ++at) {
        if (starts_char(utf8, at) && seen++ == index) return at;
    }
    return at;
}

// The bytes of each pattern, held while the automaton is built: str and
// bytes are read in place (they cannot change), bytearray is copied.
class pattern_list {
public:
    explicit pattern_list(const py::iterable& patterns) {
        for (const py::handle p : patterns) {
            const std::size_t index = views_.size();
            if (PyUnicode_Check(p.ptr()) != 0) {
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(p.ptr(), &size);
                if (utf8 == nullptr) throw py::error_already_set();
                views_.emplace_back(utf8, static_cast<std::size_t>(size));
            } else if (PyBytes_Check(p.ptr()) != 0) {
                views_.emplace_back(PyBytes_AS_STRING(p.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(p.ptr())));
            } else if (PyByteArray_Check(p.ptr()) != 0) {
                copies_.emplace_back(PyByteArray_AS_STRING(p.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(p.ptr())));
                views_.emplace_back(copies_.back());
            } else {
                throw py::type_error("pattern " + std::to_string(index) + " must be str or bytes, not " +
                                     type_name(p));
            }
            held_.push_back(py::reinterpret_borrow<py::object>(p));
        }
    }

    const std::vector<std::string_view>& views() const { return views_; }
    // The patterns as given.
    py::tuple given() const {
        py::tuple t(held_.size());
        for (std::size_t i = 0; i < held_.size(); ++i) t[i] = held_[i];
        return t;
    }

private:
    std::vector<py::object> held_;         // every pattern object, alive while views_ reads it
    std::deque<std::string> copies_;       // the bytearrays' bytes
    std::vector<std::string_view> views_;  // by id: the pattern's bytes
};

// Python owns the saved bytes an automaton reads in place; they are let go
// with the GIL held.
inline std::shared_ptr<const void> hold(const py::object& bytes) {
    return {new py::object(bytes), [](const py::object* o) {
                const py::gil_scoped_acquire locked;
                delete o;
            }};
}

}  // namespace acmatch::python
