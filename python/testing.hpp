// Hooks for the package's tests and benchmarks, built into the module only
// in the project's own Python build (ACMATCH_PYTHON_TESTING), never into the
// package pip or Debian installs: acmatch._acmatch._testing.
#pragma once

#include <pybind11/pybind11.h>

namespace acmatch::python {

// Adds the submodule `_testing` to `m`:
//   saved_through_trie(patterns)  the saved bytes of the automaton built the
//                                 program's way (a trie, its links, the
//                                 compact copy), to hold against the direct
//                                 builder's
//   kept_result_bytes()           bytes of result memory kept for later walks
//   force_piece_bytes(n)          files read n bytes at a time (0: the rule)
void add_testing_hooks(pybind11::module_& m);

}  // namespace acmatch::python
