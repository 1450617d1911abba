// Rewriting a text: each occurrence replaced, or every character an
// occurrence covers masked.
//
//   std::string out = acmatch::replace_all(a, text, "X");
//   std::string out = acmatch::mask_all(a, text);  // a "*" for each character covered
//   acmatch::rewrite(a, text, acmatch::rewrite_rule::mask("#"), sink);
//   acmatch::rewrite_stream s(a, rule);            // fed a chunk at a time
//
// Replacing takes the leftmost-longest occurrences (automaton.hpp's
// match_kind::leftmost_longest), however the automaton was built: left to
// right, the longest occurrence at each place, the next search going on
// from its end; whole words and case folding as it was built. Each is
// replaced whole, from its start to its end in the text's own bytes (a
// folded occurrence may be longer or shorter than its pattern). The empty
// pattern's occurrences put the replacement between characters, as
// Python's re.sub does.
//
// Masking takes every occurrence, overlapping ones included, and writes
// each character of which any byte lies in one as the mask character, so
// the text keeps its length in characters. A character is read as UTF-8:
// a valid sequence is one character, and so is each byte of none.
//
// The rewriting is the same however the text comes: whole, from a file,
// from a pipe, or fed in chunks of any size; a long text is walked on every
// core (walk_options::threads) and written in order. A file or a stream is
// rewritten in little memory: what is held back is at most the longest
// pattern's reach, plus the masked run being written.
#pragma once

#include <acmatch/options.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <acmatch/automaton.hpp>

namespace acmatch {

// What each occurrence becomes.
class rewrite_rule {
public:
    // Every occurrence replaced by `replacement`.
    static rewrite_rule replace_with(std::string replacement);
    // An occurrence of pattern `id` replaced by replacements[id]; one with
    // none stays as it is (it still takes its place among the
    // leftmost-longest ones). There must be one entry a pattern.
    static rewrite_rule replace_by_id(std::vector<std::optional<std::string>> replacements);
    // Every character covered by an occurrence written as `character`: one
    // character (one byte, or one valid UTF-8 sequence). Throws
    // std::invalid_argument for anything else.
    static rewrite_rule mask(std::string character = "*");

    bool masks() const { return masks_; }
    const std::string& mask_character() const { return one_; }
    // What an occurrence of `id` is replaced by; null where it stays.
    const std::string* replacement(int32_t id) const {
        if (!by_id_) return &one_;
        const auto& r = replacements_[static_cast<std::size_t>(id)];
        return r ? &*r : nullptr;
    }
    // Throws std::invalid_argument when the rule does not fit `a` (a
    // replacement a pattern, by id).
    void check(const automaton& a) const;

private:
    bool masks_ = false;
    bool by_id_ = false;
    std::string one_;  // the replacement of every occurrence, or the mask character
    std::vector<std::optional<std::string>> replacements_;  // by id
};

// Where a rewriting goes: write(bytes) is called with the output in order,
// a part at a time, on the calling thread. An exception it throws ends the
// rewriting and reaches its caller.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// `text` rewritten by `rule` into `sink`.
void rewrite(const automaton& a, std::string_view text, const rewrite_rule& rule, byte_sink& sink,
             const walk_options& options = {});

// What the open file `fd` holds rewritten into `sink`: a regular file read
// at any offset, a pipe or other stream in order from where it stands to
// its end. A failed read throws std::system_error; a file that ends before
// the size it had, std::runtime_error. The bytes written before a failure
// are only part of the output.
void rewrite_file(const automaton& a, int fd, const rewrite_rule& rule, byte_sink& sink,
                  const walk_options& options = {});

// `text` with every leftmost-longest occurrence replaced by `replacement`.
std::string replace_all(const automaton& a, std::string_view text, std::string_view replacement,
                        const walk_options& options = {});
// `text` rewritten by `rule`.
std::string replace_all(const automaton& a, std::string_view text, const rewrite_rule& rule,
                        const walk_options& options = {});
// `text` with every character an occurrence covers written as `character`.
std::string mask_all(const automaton& a, std::string_view text, std::string_view character = "*",
                     const walk_options& options = {});

// A text that comes in chunks, rewritten as it comes: feed() appends to
// `out` the output that no later byte can change, close() the rest. The
// output put end to end is what rewrite() gives for the chunks joined.
class rewrite_stream {
public:
    rewrite_stream(const automaton& a, rewrite_rule rule, const walk_options& options = {});
    ~rewrite_stream();
    rewrite_stream(rewrite_stream&&) noexcept;
    rewrite_stream& operator=(rewrite_stream&&) noexcept;

    void feed(std::string_view chunk, std::string& out);
    // After it, feed() and close() throw std::logic_error.
    void close(std::string& out);

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The occurrences of a text that comes in chunks, found as it comes:
// feed() appends to `found` those that no later byte can change (offsets
// from the first byte fed), close() the rest. Together they are what
// find_all() gives for the chunks joined, in its order; with whole words
// and case folding exact across the chunks' edges. Leftmost-longest, an
// occurrence waits until no longer one can start before it ends.
class match_stream {
public:
    explicit match_stream(const automaton& a);
    ~match_stream();
    match_stream(match_stream&&) noexcept;
    match_stream& operator=(match_stream&&) noexcept;

    void feed(std::string_view chunk, std::vector<match>& found);
    // After it, feed() and close() throw std::logic_error.
    void close(std::vector<match>& found);
    // The bytes fed so far.
    uint64_t fed() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace acmatch
