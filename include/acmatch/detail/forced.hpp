// Choices tests, fuzzers and benchmarks force so that every path runs on
// small inputs; the library reads them where it chooses, and only the
// testing library (tests/support) sets them. The defaults force nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

#include <acmatch/detail/node_pool.hpp>
#include <acmatch/detail/prefilter.hpp>

namespace acmatch::detail {

struct forced_choices {
    bool compact = false;                      // the compact copy (and table, where it fits) for any text
    std::optional<prefilter_kind> prefilter;   // this kind, where it can be built, instead of the automatic pick
    vector_isa isa = vector_isa::avx512;       // widest scan to use (capped to the CPU's)
    bool popcnt = true;                        // count bits with POPCNT, where the CPU has it
    std::size_t interleave_bytes = 0;          // walk every range this long or longer as two halves (0: the rule)
    std::size_t piece_bytes = 0;               // read a text in a file in pieces this long (0: the rule)
    std::size_t stretch_bytes = 0;             // cut every range into stretches this long (0: the rule)
    std::size_t head_stride = 0;               // head hashes: sample every this many positions (0: the rule)
    std::size_t head_length = 0;               // head hashes: heads this long, shorter patterns by fingerprints (0: the rule)
    std::size_t shallow_states = 0;            // a wide automaton's rows: at most this many states' (0: the rule)
};

// The choices in force; set only through acmatch::testing.
forced_choices& forced() noexcept;

// Where pools made from now on put their nodes (node_pool.hpp).
std::atomic<node_storage>& storage_for_new_pools() noexcept;

}  // namespace acmatch::detail
