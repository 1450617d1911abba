// The Python module acmatch._acmatch: Automaton(patterns) builds the
// compact automaton straight from the patterns (with its table when that is
// small, and its prefilter), saves and loads it as bytes (and so pickles),
// and walks texts with the GIL released, on every core the process may use
// for long texts. This file binds it; each part lives in a file of its own:
//
//   texts.hpp      the bytes of texts and patterns read from Python objects
//   arguments.hpp  offsets, ranges, the match kind and threads, checked
//   results.hpp    result arrays and lines, joined in order
//   files.hpp      files and acmatch.dask's blocks
//   automaton.hpp  the class behind acmatch.Automaton
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/lines.hpp>
#include <acmatch/detail/pattern_lines.hpp>
#include <acmatch/detail/split.hpp>
#include "options.hpp"
#include "automaton.hpp"
#include "rewriting.hpp"
#ifdef ACMATCH_PYTHON_TESTING
#include "testing.hpp"
#endif

namespace py = pybind11;
using acmatch::python::automaton;
using acmatch::python::live_automata;
using acmatch::python::match_feed;
using acmatch::python::rewrite_feed;
using acmatch::python::text_view;
using acmatch::python::rewrite_text;
using acmatch::python::rewrite_texts;
using acmatch::python::rewrite_file;
using acmatch::python::thread_count;

// The automaton behind `self`, or TypeError for one never built.
const automaton& built(const automaton* self) {
    if (!live_automata::contains(self)) {
        throw py::type_error("this Automaton was never built; make one with Automaton(patterns) or Automaton.from_bytes(data)");
    }
    return *self;
}
bool is_built(const automaton* self) { return live_automata::contains(self); }

// A method that walks text[start:end] on up to `threads` threads, called on
// the automaton behind `self`: find_all and count.
template <auto method>
auto walking() {
    return [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
              thread_count threads) { return (built(self).*method)(text, start, end, threads.value); };
}

PYBIND11_MODULE(_acmatch, m) {
    // The C++ runtime's per-thread data (for exceptions) and this module's
    // are made on a thread's first use, with malloc. Made now, a first
    // std::bad_alloc thrown when memory is gone can still be thrown (and
    // becomes MemoryError) instead of aborting the process.
    acmatch::detail::prepare_thread();
    m.doc() = "The compiled part of the acmatch package; use acmatch.Automaton.";
    // A file that fails while it is read is OSError, of the kind its errno
    // names (as open() raises them), or plain for one that shrank.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const acmatch::detail::file_shrank& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const acmatch::detail::bad_data& e) {  // compressed data that is corrupt or ends early
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const std::system_error& e) {
            errno = e.code().value();
            PyErr_SetFromErrno(PyExc_OSError);
        }
    });
    m.attr("__version__") = ACMATCH_VERSION;  // the one version, set in project()
    m.def("_is_built", &is_built, py::arg("automaton"));
    // The program's table of options: (letter, name, value, help) each, ""
    // for what an option has not, for the command lines that share them.
    m.def("_option_table", [] {
        py::list table;
        for (const acmatch::app::option_entry& e : acmatch::app::option_table()) {
            table.append(py::make_tuple(e.letter != 0 ? std::string(1, e.letter) : std::string(), std::string(e.name),
                                        std::string(e.value), std::string(e.help)));
        }
        return table;
    });
    // The compression a file's first bytes show ("gzip", "xz", "zstd",
    // "bzip2"; "" for none), and the formats this build reads.
    m.def(
        "_compression_of",
        [](const py::bytes& head) {
            return acmatch::detail::name_of(acmatch::detail::compression_of(std::string_view(head)));
        },
        py::arg("head"));
    m.attr("_magic_bytes") = acmatch::detail::magic_bytes;
    // acmatch.dask's plan: each path's size and errno, stat'ed off the GIL.
    m.def("_file_kinds", &acmatch::python::file_kinds, py::arg("paths"));
    m.attr("_decompressed_formats") = acmatch::detail::decompressed_formats();
#ifdef ACMATCH_PYTHON_TESTING
    acmatch::python::add_testing_hooks(m);
#endif
    // The command lines' shared rules (acmatch.dask's, as the program's).
    m.def(
        "_pattern_lines",
        [](const py::bytes& data) {
            py::list patterns;
            for (const std::string& p : acmatch::detail::pattern_lines(std::string_view(data))) patterns.append(py::bytes(p));
            return patterns;
        },
        py::arg("data"));
    m.def(
        "_pattern_argument",
        [](const py::bytes& argument) {
            py::list patterns;
            for (const std::string& p : acmatch::detail::pattern_argument(std::string_view(argument))) {
                patterns.append(py::bytes(p));
            }
            return patterns;
        },
        py::arg("argument"));
    m.def(
        "_line_prefix",
        [](const py::bytes& name, bool null) {
            return py::bytes(
                acmatch::detail::line_prefix(std::string_view(name), acmatch::detail::line_form::patterns, true, null));
        },
        py::arg("name"), py::arg("null"));
    py::class_<automaton>(m, "Automaton")
        .def(py::init<const py::iterable&, bool, bool, const py::handle&, bool>(), py::arg("patterns"),
             py::arg("ascii_case_insensitive") = false, py::arg("whole_words") = false,
             py::arg("match_kind") = "overlapping", py::arg("ignore_case") = false)
        .def(py::pickle([](const automaton* self) { return built(self).state(); },
                        [](const py::object& state) { return automaton::from_state(state); }))
        .def("to_bytes", [](const automaton* self) { return built(self).to_bytes(); })
        .def("__len__", [](const automaton* self) { return built(self).size(); })
        .def_property_readonly("max_depth", [](const automaton* self) { return built(self).max_depth(); })
        .def_property_readonly("ascii_case_insensitive",
                               [](const automaton* self) { return built(self).ascii_case_insensitive(); })
        .def_property_readonly("ignore_case", [](const automaton* self) { return built(self).ignore_case(); })
        .def_property_readonly("whole_words", [](const automaton* self) { return built(self).whole_words(); })
        .def_property_readonly("match_kind", [](const automaton* self) { return built(self).match_kind(); })
        .def_property_readonly("_ranges_stand_alone",
                               [](const automaton* self) { return built(self).ranges_stand_alone(); })
        .def_property_readonly("pattern_lengths", [](const automaton* self) { return built(self).pattern_lengths(); })
        .def("find_all", walking<&automaton::find_all>(), py::arg("text"), py::arg("start") = 0,
             py::arg("end") = py::none(), py::arg("threads") = 0)
        .def("count", walking<&automaton::count>(), py::arg("text"), py::arg("start") = 0, py::arg("end") = py::none(),
             py::arg("threads") = 0)
        .def(
            "find_arrays",
            [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
               thread_count threads, bool ends) { return built(self).find_arrays(text, start, end, threads.value, ends); },
            py::arg("text"), py::arg("start") = 0, py::arg("end") = py::none(), py::arg("threads") = 0,
            py::kw_only(), py::arg("ends") = false)
        .def(
            "count_per_pattern",
            [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
               thread_count threads) { return built(self).count_per_pattern(text, start, end, threads.value); },
            py::arg("text"), py::arg("start") = 0, py::arg("end") = py::none(), py::arg("threads") = 0)
        .def(
            "_count_per_pattern_in_texts",
            [](const automaton* self, const py::handle& texts, thread_count threads) {
                return built(self).count_per_pattern_in_texts(texts, threads.value);
            },
            py::arg("texts"), py::arg("threads") = 0)
        .def(
            "_count_per_pattern_in_file",
            [](const automaton* self, int fd, const py::handle& start, const py::handle& end, thread_count threads,
               bool decompress) { return built(self).count_per_pattern_in_file(fd, start, end, threads.value, decompress); },
            py::arg("fd"), py::arg("start"), py::arg("end"), py::arg("threads"), py::arg("decompress") = false)
        .def(
            "_find_in_texts",
            [](const automaton* self, const py::handle& texts, thread_count threads, bool ends) {
                return built(self).find_in_texts(texts, threads.value, ends);
            },
            py::arg("texts"), py::arg("threads") = 0, py::kw_only(), py::arg("ends") = false)
        .def_property_readonly("patterns", [](const automaton* self) { return built(self).patterns(); })
        .def(
            "_find_range",
            [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
               thread_count threads, std::tuple<std::size_t, std::size_t, int64_t> anchor) {
                const auto [byte, chars, start_byte] = anchor;
                return built(self).find_range(text, start, end, threads.value, false,
                                              {byte, chars, start_byte < 0 ? SIZE_MAX : static_cast<std::size_t>(start_byte)});
            },
            py::arg("text"), py::arg("start"), py::arg("end"), py::arg("threads") = 0,
            py::arg("anchor") = std::tuple<std::size_t, std::size_t, int64_t>{0, 0, -1})
        .def(
            "_find_in_file",
            [](const automaton* self, int fd, const py::handle& start, const py::handle& end, thread_count threads,
               bool ends, bool decompress) { return built(self).find_in_file(fd, start, end, threads.value, ends, decompress); },
            py::arg("fd"), py::arg("start"), py::arg("end"), py::arg("threads"), py::arg("ends"),
            py::arg("decompress") = false)
        .def(
            "_find_in_block",
            [](const automaton* self, const py::bytes& path, uint64_t start, std::optional<uint64_t> end, bool ends,
               bool decompress) { return built(self).find_in_block(path, start, end, ends, decompress); },
            py::arg("path"), py::arg("start"), py::arg("end"), py::arg("ends") = false, py::arg("decompress") = false)
        .def(
            "_count_in_block",
            [](const automaton* self, const py::bytes& path, uint64_t start, std::optional<uint64_t> end,
               bool decompress) { return built(self).count_in_block(path, start, end, decompress); },
            py::arg("path"), py::arg("start"), py::arg("end"), py::arg("decompress") = false)
        .def(
            "_lines_in_files",
            [](const automaton* self, const py::sequence& blocks, std::size_t limit, bool with_patterns, bool decompress,
               bool check_binary) { return built(self).lines_in_files(blocks, limit, with_patterns, decompress, check_binary); },
            py::arg("blocks"), py::arg("limit"), py::arg("with_patterns") = false, py::arg("decompress") = false,
            py::arg("check_binary") = false)
        .def(
            "_rewrite",
            [](const automaton* self, const py::handle& text, const py::handle& replacements, const py::handle& mask,
               thread_count threads) { return rewrite_text(built(self), text, replacements, mask, threads.value); },
            py::arg("text"), py::arg("replacements"), py::arg("mask"), py::arg("threads") = 0)
        .def(
            "_rewrite_texts",
            [](const automaton* self, const py::handle& texts, const py::handle& replacements, const py::handle& mask,
               thread_count threads) { return rewrite_texts(built(self), texts, replacements, mask, threads.value); },
            py::arg("texts"), py::arg("replacements"), py::arg("mask"), py::arg("threads") = 0)
        .def(
            "_rewrite_file",
            [](const automaton* self, int in_fd, int out_fd, const py::handle& replacements, const py::handle& mask,
               thread_count threads) { rewrite_file(built(self), in_fd, out_fd, replacements, mask, threads.value); },
            py::arg("in_fd"), py::arg("out_fd"), py::arg("replacements"), py::arg("mask"), py::arg("threads") = 0)
        .def(
            "_text_length", [](const automaton* self, const py::handle& text) {
                (void)built(self);
                return text_view(text, "text").length();
            },
            py::arg("text"));
    py::class_<match_feed>(m, "_MatchStream")
        .def(py::init([](const py::object& owner) { return new match_feed(owner, built(owner.cast<const automaton*>())); }),
             py::arg("automaton"))
        .def("feed", [](match_feed& s, const py::handle& chunk) { return s.feed(chunk, false); }, py::arg("chunk"))
        .def("close", [](match_feed& s) { return s.feed(py::none(), true); });
    py::class_<rewrite_feed>(m, "_Rewriter")
        .def(py::init([](const py::object& owner, const py::handle& replacements, const py::handle& mask, thread_count threads) {
                 return new rewrite_feed(owner, built(owner.cast<const automaton*>()), replacements, mask, threads.value);
             }),
             py::arg("automaton"), py::arg("replacements"), py::arg("mask"), py::arg("threads") = 0)
        .def("feed", [](rewrite_feed& s, const py::handle& chunk) { return s.feed(chunk, false); }, py::arg("chunk"))
        .def("close", [](rewrite_feed& s) { return s.feed(py::none(), true); });
}
