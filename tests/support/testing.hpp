// The testing library: switches that tests, fuzzers and benchmarks use to
// force each path of the library on small inputs, and to reach the checks
// behind the saved format's checksum. Never installed, never linked into
// the program or the Python module.
#pragma once

#include <string>

#include <acmatch/detail/forced.hpp>
#include <acmatch/detail/node_pool.hpp>

namespace acmatch::test_support {

using forced_choices = detail::forced_choices;
using node_storage = detail::node_storage;

// Forces `choices` on every automaton built and program run while it
// lives; then what was forced before holds again.
class forcing {
public:
    explicit forcing(const forced_choices& choices);
    ~forcing();
    forcing(const forcing&) = delete;
    forcing& operator=(const forcing&) = delete;

private:
    forced_choices before_;  // restored on leaving
};

// Forces `choices` from now on (for fuzzers, which set them per input).
void force(const forced_choices& choices);

// The storage of trie nodes made from now on: pooled (the library's), or
// one operator new each (the benchmarks' baseline).
void set_node_storage(node_storage storage) noexcept;

// Sets the checksum of a string in the saved layout (48 bytes or more) to
// match its contents, so that tests reach the checks behind it.
void reseal_bytes(std::string& bytes);

}  // namespace acmatch::test_support
