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

#include <acmatch/direct.hpp>
#include <acmatch/match.hpp>
#include <acmatch/split.hpp>

namespace py = pybind11;

namespace {

using acmatch::build_direct;
using acmatch::compact_automaton;
using acmatch::load_bytes_in_place;
using acmatch::save_bytes;
using acmatch::saved_size;
using acmatch::split_walk;
using acmatch::trie;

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
        if (PyObject_CheckBuffer(object.ptr()) == 0) {
            throw py::type_error(std::string(what) + " must be str, bytes or an object with the buffer protocol, not " +
                                 type_name(object));
        }
        if (PyObject_GetBuffer(object.ptr(), &buffer_, PyBUF_SIMPLE) != 0) {
            // A strided view, or a buffer that lends no simple view of its bytes.
            PyErr_Clear();
            throw py::value_error(std::string(what) + " is a " + type_name(object) +
                                  " that is not one contiguous run of bytes; pass a contiguous copy, such as bytes(" +
                                  what + ")");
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

    static std::string type_name(const py::handle& object) {
        return std::string(py::str(py::type::handle_of(object).attr("__name__")));
    }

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
                                     text_view::type_name(p));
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

    // The automaton saved in `data`, read in place: bytes cannot change.
    static automaton from_bytes(const py::bytes& data) {
        const std::string_view bytes(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
        return automaton(load_bytes_in_place(bytes, hold(data)));
    }

    py::bytes to_bytes() const {
        const std::size_t size = saved_size(*copy_);
        auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!out) throw py::error_already_set();
        // Fresh memory: huge pages fault far fewer times as it fills.
        acmatch::detail::advise_huge_pages(PyBytes_AS_STRING(out.ptr()), size);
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
        // PyList_New, not py::list(total): a failure is then MemoryError.
        auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(total)));
        if (!result) throw py::error_already_set();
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
            } catch (const std::logic_error& e) {  // a refused pattern; std::bad_alloc goes on as MemoryError
                throw py::value_error(e.what());   // names the pattern by its id, its index here
            }
        }
        t.create_automaton();
        return compact_automaton(t);
    }

    std::vector<uint32_t> lengths_;             // by id: the pattern's length
    std::unique_ptr<compact_automaton> copy_;   // the automaton the walks use
};

}  // namespace

// Whether `self`, an Automaton, holds a built automaton. One made by
// __new__ alone (or by a pickle that never set its state) holds none:
// pybind11 would hand its methods memory that was never constructed.
py::detail::value_and_holder held_by(const py::handle& self) {
    auto* const instance = reinterpret_cast<py::detail::instance*>(self.ptr());
    return instance->get_value_and_holder(py::detail::get_type_info(typeid(automaton)));
}
bool is_built(const py::handle& self) { return held_by(self).holder_constructed(); }

// The automaton behind `self`, or TypeError.
const automaton& built(const py::handle& self) {
    if (!py::isinstance<automaton>(self)) {
        throw py::type_error("self must be an Automaton, not " + text_view::type_name(self));
    }
    const py::detail::value_and_holder held = held_by(self);
    if (!held.holder_constructed()) {
        throw py::type_error("this Automaton was never built; make one with Automaton(patterns) or Automaton.from_bytes(data)");
    }
    return *static_cast<const automaton*>(held.value_ptr());
}

PYBIND11_MODULE(_acmatch, m) {
    // The C++ runtime's per-thread data (for exceptions) and this module's
    // are made on a thread's first use, with malloc. Made now, a first
    // std::bad_alloc thrown when memory is gone can still be thrown (and
    // becomes MemoryError) instead of aborting the process.
    acmatch::detail::prepare_thread();
    m.doc() = "The compiled part of the acmatch package; use acmatch.Automaton.";
    m.attr("__version__") = ACMATCH_VERSION;  // the one version, set in project()
    py::class_<automaton>(m, "Automaton")
        .def(py::init<const py::iterable&, bool>(), py::arg("patterns"), py::arg("direct") = true)
        .def(py::pickle([](const py::handle& self) { return built(self).to_bytes(); },
                        [](const py::bytes& data) { return automaton::from_bytes(data); }))
        .def_property_readonly("_built", [](const py::handle& self) { return is_built(self); })
        .def("to_bytes", [](const py::handle& self) { return built(self).to_bytes(); })
        .def("__len__", [](const py::handle& self) { return built(self).size(); })
        .def("find_all", [](const py::handle& self, const py::handle& text) { return built(self).find_all(text); },
             py::arg("text"))
        .def("count", [](const py::handle& self, const py::handle& text) { return built(self).count(text); },
             py::arg("text"));
}
