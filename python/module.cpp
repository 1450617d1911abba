// The Python module acmatch: Automaton(patterns) builds the compact
// automaton straight from the patterns (with its table when that is small,
// and its prefilter), saves and loads it as bytes (and so pickles), and
// walks texts with the GIL released, on every core the process may use for
// long texts.
#include <pybind11/pybind11.h>

#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "automaton/direct.hpp"
#include "automaton/match.hpp"

namespace py = pybind11;

namespace {

// The bytes of a text or pattern, held for as long as they are read: a str
// (ASCII only, read in place), or any object with the buffer protocol.
class text_view {
public:
    text_view(const py::handle& object, const char* what) {
        if (PyUnicode_Check(object.ptr()) != 0) {
            if (PyUnicode_READY(object.ptr()) != 0) throw py::error_already_set();
            if (PyUnicode_IS_ASCII(object.ptr()) == 0) {
                throw py::value_error(std::string(what) + " is a str with a character outside ASCII at index " +
                                      std::to_string(first_non_ascii(object)) + "; pass bytes to search other bytes");
            }
            bytes_ = {static_cast<const char*>(PyUnicode_DATA(object.ptr())),
                      static_cast<std::size_t>(PyUnicode_GET_LENGTH(object.ptr()))};
            return;
        }
        if (PyObject_CheckBuffer(object.ptr()) == 0 ||
            PyObject_GetBuffer(object.ptr(), &buffer_, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            throw py::type_error(std::string(what) + " must be str, bytes or an object with the buffer protocol, not " +
                                 std::string(py::str(py::type::handle_of(object).attr("__name__"))));
        }
        held_ = true;
        bytes_ = {static_cast<const char*>(buffer_.buf), static_cast<std::size_t>(buffer_.len)};
    }
    ~text_view() {
        if (held_) PyBuffer_Release(&buffer_);
    }
    text_view(const text_view&) = delete;
    text_view& operator=(const text_view&) = delete;

    std::string_view bytes() const { return bytes_; }

private:
    static Py_ssize_t first_non_ascii(const py::handle& s) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (PyUnicode_READ_CHAR(s.ptr(), i) > 127) return i;
        }
        return 0;
    }

    Py_buffer buffer_{};     // the exported buffer, when held_
    bool held_ = false;      // a buffer must be released
    std::string_view bytes_;  // what is read
};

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
                                     std::string(py::str(py::type::handle_of(p).attr("__name__"))));
            }
            held_.push_back(py::reinterpret_borrow<py::object>(p));
        }
    }

    const std::vector<std::string_view>& views() const { return views_; }

private:
    std::vector<py::object> held_;         // every pattern object, alive while views_ reads it
    std::deque<std::string> copies_;       // the bytearrays' bytes
    std::vector<std::string_view> views_;  // by id: the pattern's bytes
};

// Python owns the saved bytes an automaton reads in place; they are let go
// with the GIL held.
std::shared_ptr<const void> hold(const py::object& bytes) {
    return {new py::object(bytes), [](const py::object* o) {
                const py::gil_scoped_acquire locked;
                delete o;
            }};
}

class automaton {
public:
    automaton(const py::iterable& patterns, bool direct) {
        const pattern_list list(patterns);
        if (direct) {
            const py::gil_scoped_release unlocked;
            copy_ = std::make_unique<compact_automaton>(build_direct(list.views()));
        } else {
            copy_ = std::make_unique<compact_automaton>(through_trie(list.views()));
        }
        lengths_ = copy_->pattern_lengths();
    }

    // The automaton saved in `data`: read in place from bytes, copied from
    // any other buffer (which could change under it).
    static automaton from_bytes(const py::object& data) {
        if (PyBytes_Check(data.ptr()) != 0) {
            const std::string_view bytes(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
            return automaton(load_bytes_in_place(bytes, hold(data)));
        }
        const text_view v(data, "data");
        return automaton(load_bytes(v.bytes()));
    }

    py::bytes to_bytes() const {
        const std::size_t size = saved_size(*copy_);
        auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!out) throw py::error_already_set();
        // Fresh memory: huge pages fault far fewer times as it fills.
        advise_huge_pages(PyBytes_AS_STRING(out.ptr()), size);
        save_bytes(*copy_, {PyBytes_AS_STRING(out.ptr()), size});
        return out;
    }

    std::size_t size() const { return lengths_.size(); }

    py::list find_all(const py::handle& text) const {
        const text_view v(text, "text");
        std::vector<std::vector<std::pair<uint64_t, int32_t>>> stretches;
        std::mutex lock;
        {
            const py::gil_scoped_release unlocked;
            split_walk(*copy_, v.bytes(), [&](std::size_t i, auto&& walk) {
                std::vector<std::pair<uint64_t, int32_t>> found;
                walk([&](std::size_t end, int32_t id) { found.emplace_back(end - lengths_[static_cast<std::size_t>(id)], id); });
                const std::lock_guard<std::mutex> hold(lock);
                if (stretches.size() <= i) stretches.resize(i + 1);
                stretches[i] = std::move(found);
            });
        }
        return as_list(stretches);
    }

    std::size_t count(const py::handle& text) const {
        const text_view v(text, "text");
        std::atomic<std::size_t> total{0};
        const py::gil_scoped_release unlocked;
        split_walk(*copy_, v.bytes(), [&](std::size_t, auto&& walk) {
            std::size_t n = 0;
            walk([&n](std::size_t, int32_t) { ++n; });
            total += n;
        });
        return total;
    }

private:
    // The occurrences as a list of (start, id) tuples. The collector is off
    // while the tuples are made (each new tuple would count towards a
    // collection that can find nothing to free), and each id's int is made
    // once and shared.
    py::list as_list(const std::vector<std::vector<std::pair<uint64_t, int32_t>>>& stretches) const {
        std::size_t total = 0;
        for (const auto& s : stretches) total += s.size();
        py::list result(total);
        std::vector<py::object> ids(lengths_.size());
        const int collecting = PyGC_Disable();
        try {
            std::size_t at = 0;
            for (const auto& s : stretches) {
                for (const auto& [start, id] : s) {
                    py::object& id_object = ids[static_cast<std::size_t>(id)];
                    if (!id_object) id_object = py::int_(id);
                    PyObject* const pair = PyTuple_New(2);
                    PyObject* const start_object = PyLong_FromUnsignedLongLong(start);
                    if (pair == nullptr || start_object == nullptr) throw py::error_already_set();
                    PyTuple_SET_ITEM(pair, 0, start_object);
                    PyTuple_SET_ITEM(pair, 1, id_object.inc_ref().ptr());
                    PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(at++), pair);
                }
            }
        } catch (...) {
            if (collecting != 0) PyGC_Enable();
            throw;
        }
        if (collecting != 0) PyGC_Enable();
        return result;
    }

    explicit automaton(compact_automaton&& a)
        : lengths_(a.pattern_lengths()), copy_(std::make_unique<compact_automaton>(std::move(a))) {}

    // The program's way: a trie, its links, then the compact copy.
    static compact_automaton through_trie(const std::vector<std::string_view>& patterns) {
        trie t;
        for (std::size_t index = 0; index < patterns.size(); ++index) {
            try {
                t.insert(patterns[index]);
            } catch (const std::exception& e) {
                // insert's message starts with "pattern "; put the index after that word.
                throw py::value_error("pattern " + std::to_string(index) +
                                      std::string(e.what()).substr(std::string_view("pattern").size()));
            }
        }
        t.create_automaton();
        return compact_automaton(t, table_fits(t.node_count()));
    }

    std::vector<uint32_t> lengths_;             // by id: the pattern's length
    std::unique_ptr<compact_automaton> copy_;   // the automaton the walks use
};

}  // namespace

PYBIND11_MODULE(acmatch, m) {
    m.doc() =
        "Aho-Corasick matching of many patterns over the letters a-z at once.\n\n"
        "    >>> import acmatch\n"
        "    >>> acmatch.Automaton(['he', 'she', 'his', 'hers']).find_all('ushers')\n"
        "    [(1, 1), (2, 0), (2, 3)]\n";
    py::class_<automaton>(m, "Automaton",
                          "The automaton of a list of patterns; ids are their positions in it, duplicates kept.")
        .def(py::init<const py::iterable&, bool>(), py::arg("patterns"), py::arg("direct") = true,
             "Builds the automaton of `patterns`, an iterable of str or bytes holding only the letters a-z.\n"
             "Raises ValueError naming the pattern's index, the byte and its offset for any other byte, and\n"
             "TypeError for an item that is neither str nor bytes. It is built straight from the sorted\n"
             "patterns, in about 24 bytes per state; direct=False builds it through a trie of 248-byte\n"
             "nodes instead, as the program does (the same automaton, for comparison).")
        .def("to_bytes", &automaton::to_bytes,
             "The automaton as bytes for from_bytes: a format version, the byte order, the arrays and a\n"
             "checksum. Load it on a machine of the same byte order.")
        .def_static("from_bytes", &automaton::from_bytes, py::arg("data"),
                    "The automaton that to_bytes saved in `data` (bytes, read in place; or any buffer, copied).\n"
                    "Everything is checked before use: damaged or foreign data raises ValueError.")
        .def(py::pickle([](const automaton& a) { return a.to_bytes(); },
                        [](const py::bytes& data) { return automaton::from_bytes(data); }))
        .def("__len__", &automaton::size, "The number of patterns.")
        .def("find_all", &automaton::find_all, py::arg("text"),
             "Every occurrence of every pattern in `text` as a list of (start, id) tuples, ordered by end,\n"
             "then longer patterns first, then ascending id. `text` is an ASCII str, bytes, bytearray or any\n"
             "object with the buffer protocol, read without a copy; bytes outside a-z end every match in\n"
             "progress. The walk releases the GIL and uses every core for long texts.")
        .def("count", &automaton::count, py::arg("text"),
             "The number of occurrences find_all(text) would return, without building them.");
}
