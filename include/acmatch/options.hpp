// The choices a user of the library makes: how an automaton is built
// (build_options) and how a text is walked (walk_options). Every public
// header includes this one first, so a compiler below C++20 stops here
// with one line that says so, instead of failing later on a concept or a
// span.
#pragma once

#if !defined(__cplusplus) || (__cplusplus < 202002L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 202002L))
#error "acmatch needs C++20: compile with -std=c++20 or later (linking the CMake target acmatch::automaton asks for it)"
// Stops the compiler here, so the one line above is not lost among errors
// the rest of the headers would give.
#include <acmatch/stop_here_acmatch_needs_cpp20>
#endif

namespace acmatch {

// Which occurrences a walk reports.
enum class match_kind {
    overlapping,       // every occurrence, by end (at one end, longer patterns first, then ascending id)
    leftmost_longest,  // left to right, at each place the longest pattern that starts there (ties: the
                       // lowest id); the next search starts at its end (one byte on past an empty one)
};

// What is fixed when an automaton is built (from a trie, from the patterns,
// or from saved bytes).
struct build_options {
    bool prefilter = true;                // a prefilter at the root, where the patterns make one pay
    bool table = true;                    // a completed transition table, where it is small enough
    bool ascii_case_insensitive = false;  // patterns' A-Z as a-z, and text bytes A-Z match as a-z
    // Patterns and text read as UTF-8 and compared by Unicode's simple case
    // folding (one character to one: É as é, Σ and ς as σ, the Kelvin sign
    // as k, ſ as s); ASCII's A-Z as a-z among them. Offsets are the text's
    // own, whatever length a folded character takes.
    bool unicode_case_insensitive = false;
    // An occurrence counts only where the character before it and the one
    // after it, read as UTF-8, are no word characters (Unicode's letters,
    // marks, digits and numbers, and connectors such as '_'; a byte of no
    // valid UTF-8 sequence is none), or lie outside the text.
    bool whole_words = false;
    match_kind kind = match_kind::overlapping;
};

// What is chosen for each walk of a text.
struct walk_options {
    unsigned threads = 0;  // threads to use for a long text (0: every core this process may run on)
};

}  // namespace acmatch
