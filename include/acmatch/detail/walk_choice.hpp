// Which structures a walk runs over, decided in one place from the sizes of
// the automaton and the text and the caller's options. find_all, the
// compact copy, the direct builder, loading saved bytes, the program and
// the Python module all ask choose_walk; the walks themselves then decide
// only what depends on the text as it is walked (where the prefilter jumps,
// how stretches are cut for threads, see split.hpp).
//
//   trie pointers   a text shorter than the trie has nodes: copying the
//                   nodes would cost more than the walk
//   compact states  otherwise (an automaton built without a trie always is)
//   + table         the completed table is at most 1 MiB, and the text is
//                   at least 27 bytes a state (or not known yet)
//   + prefilter     asked for; the automaton picks a kind for its patterns,
//                   or none when none is expected to pay
//   halves at once  a range of 8 KiB or more, over the table or over 65,536
//                   states or more (interleaves)
#pragma once

#include <acmatch/options.hpp>

#include <cstddef>
#include <cstdint>

namespace acmatch::detail {

// The length to pass for an automaton built to walk texts not known yet.
inline constexpr std::size_t any_text = SIZE_MAX;

// The structures a walk runs over.
struct walk_choice {
    bool compact = false;    // a compact copy (else the trie's own pointers)
    bool table = false;      // a completed table beside the compact states
    bool prefilter = false;  // a prefilter, of the kind the patterns call for
    bool fold_case = false;  // text bytes A-Z step as a-z (ascii_case_insensitive, or Unicode's)
    bool unicode_fold = false;  // texts are walked through their case folding (unicode_case_insensitive)
    bool whole_words = false;  // build_options::whole_words
    bool longest = false;      // match_kind::leftmost_longest
};

// The walk for an automaton of `states` states (the trie's node count) over
// a text of `text_bytes` bytes (any_text: texts not known yet).
walk_choice choose_walk(std::size_t states, std::size_t text_bytes, const build_options& options = {});

// Whether a completed table for `states` states fits in 1 MiB, and so stays
// in a near cache.
constexpr bool table_fits(std::size_t states) { return states <= (std::size_t{1} << 20U) / (27 * sizeof(uint32_t)); }

constexpr std::size_t interleave_bytes = std::size_t{1} << 13U;    // shortest range walked as two halves at once
constexpr std::size_t interleave_states = std::size_t{1} << 16U;   // 1 MiB of states: past the near caches

// Whether a range of `range_bytes` is walked as two halves in one loop, so
// that the cache misses of each overlap the other's. `forced_from` (tests:
// every range this long or longer) overrides the rule when it is not 0.
constexpr bool interleaves(std::size_t range_bytes, bool table, std::size_t states, std::size_t forced_from) {
    if (forced_from > 0) return range_bytes >= forced_from;
    return range_bytes >= interleave_bytes && (table || states >= interleave_states);
}

}  // namespace acmatch::detail
