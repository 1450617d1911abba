/*
 * Registers a Python submodule whose functions reach past the public API: one saves an automaton
 * built through a trie, one reads the result cache's size, and one overrides a library setting.
 */
#include "testing.hpp"

#include <string_view>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/forced.hpp>
#include <acmatch/trie.hpp>
#include "results.hpp"
#include "texts.hpp"

namespace acmatch::python {

namespace py = pybind11;

void add_testing_hooks(py::module_& m) {
    py::module_ hooks = m.def_submodule("_testing", "Hooks for the tests; not in the installed package.");
    hooks.def(
        "saved_through_trie",
        [](const py::iterable& patterns) {
            // Owns the pattern objects, and the copies of bytearrays, that the views below point
            // into, so it has to outlive the inserts.
            const pattern_list list(patterns);
            trie t;
            for (const std::string_view p : list.views()) t.insert(p);
            t.create_automaton();
            return py::bytes(detail::save_bytes(detail::compact_automaton(t)));
        },
        py::arg("patterns"));
    hooks.def("kept_result_bytes", &region_cache::kept_bytes);
    hooks.def(
        "force_piece_bytes", [](std::size_t bytes) { detail::forced().piece_bytes = bytes; }, py::arg("bytes"));
}

}  // namespace acmatch::python
