// Unicode's simple case folding of a text read as UTF-8, for walks that
// ignore case that way: a window of the text is folded into a buffer, the
// automaton (built over folded patterns) walks the buffer, and the offsets
// of what it finds are mapped back to the window's.
//
// Invariants:
// - ASCII is copied as it is (the automaton's classes take A-Z as a-z), and
//   so is every byte of no valid UTF-8 sequence and every character that
//   folds to itself; each other character is written as the character it
//   folds to (simple_fold).
// - A character whose folding takes as many bytes keeps its offsets byte
//   for byte. One whose folding is longer or shorter (the Kelvin sign and
//   k, ſ and s, ẞ and ß, Ⱥ and ⱥ, ...) is a `change`: its folded bytes have
//   no counterpart in the window, so an occurrence that starts or ends
//   inside them (only a pattern that is not valid UTF-8 can) is not
//   placed; a window offset inside it maps to its folded start.
// - Every map is monotone, so an end lies in a range [from, to] of the
//   window exactly when its folded end lies in the folded range.
// - Folding takes a character to at least a third of its bytes (the Kelvin
//   sign's 3 bytes to k), so an occurrence spans at most three times its
//   pattern's folded length in the text (tools/unicode-tables checks it).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace acmatch::detail {

// At most this many bytes of the text per byte of an occurrence's pattern.
inline constexpr std::size_t folded_span_factor = 3;

// The most bytes of a character a window's edge can cut off: a walk reads
// this many more on each side, so that the characters at its edges fold
// whole.
inline constexpr std::size_t cut_character_bytes = 3;

// Whether every byte of `text` is ASCII.
bool ascii_only(std::string_view text) noexcept;

// The simple case folding of `text` (as the top of this file says).
std::string unicode_fold(std::string_view text);

class folded_text {
public:
    // Folds `window`; false, having copied nothing, when folding changes
    // none of its characters (all ASCII, say): the walk takes the window
    // as it is. The buffer is kept for the next window.
    bool fold(std::string_view window);

    std::string_view text() const { return {bytes_.get(), size_}; }

    // The window's offsets of an occurrence at folded [start, end), in
    // `start` and `end`; false when either lies inside a change.
    bool place(std::size_t& start, std::size_t& end) const {
        return changes_.empty() || (mapped(start) && mapped(end));
    }
    // The folded offset of window offset `w` (inside a change: its start).
    std::size_t folded(std::size_t w) const;
    // Whether folding changes a character of the window's [from, to).
    bool changes_between(std::size_t from, std::size_t to) const;

private:
    struct change {
        std::size_t folded_from, folded_to;  // the character's folded bytes
        std::size_t from, to;                // its bytes in the window
    };
    // Maps folded offset `f` to the window's; false inside a change.
    bool mapped(std::size_t& f) const;

    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<change> changes_;  // in order
};

}  // namespace acmatch::detail
