// The automaton a program walks texts with, and its walk.
//
//   acmatch::automaton a(patterns);              // or automaton(t) of a finished trie
//   for (const acmatch::match& m : acmatch::find_all(a, text)) ...
//
// An automaton is immutable once made, and cheap to copy (copies share it):
// any number of threads may walk texts with it at once. One moved from
// holds nothing: every use of it throws std::logic_error. Its ids are the
// patterns' positions, 0, 1, 2, ...; a pattern built from a trie holds the
// letters a-z, one built from the patterns any bytes (with
// ascii_case_insensitive, A-Z are taken as a-z; with
// unicode_case_insensitive, each pattern is folded as Unicode folds case);
// the empty pattern occurs at every offset, 0 and the text's length
// included. Folding by Unicode, an occurrence [start, end) spans the text's
// own bytes, which may be more or fewer than its folded pattern's.
//
// Every walk reports each occurrence once, in one order: by end offset; at
// one end, longer patterns first; the ids of one pattern text ascending.
// A byte no pattern holds (A-Z counting as a-z when folding case) ends
// every occurrence in progress. A long text is
// walked on every core (walk_options::threads), with the same result.
#pragma once

#include <acmatch/options.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <vector>

#include <acmatch/trie.hpp>

namespace acmatch {

class automaton;

namespace detail {
class compact_automaton;
// The library's own way in and out: the automaton the walks run over.
const compact_automaton& compact_of(const automaton& a);
automaton automaton_of(std::shared_ptr<const compact_automaton> built);
}  // namespace detail

// One occurrence: the text's bytes [start, end) spell pattern `id`.
struct match {
    uint64_t start = 0;
    uint64_t end = 0;
    int32_t id = 0;
    friend bool operator==(const match&, const match&) = default;
};

class automaton {
public:
    // The automaton of a trie after create_automaton: the same occurrences,
    // with the same ids, as the trie's own links give.
    explicit automaton(const trie& t, const build_options& options = {});

    // The automaton of `patterns`, ids in their order, built straight from
    // them (no trie). Patterns may hold any bytes. With options, the walks
    // report whole words only, or the leftmost-longest occurrences
    // (options.hpp); a range's leftmost-longest ones are those that start
    // in it, the search starting at its start. A pattern of 2^31 bytes or
    // more, or a set needing 2^32 - 1 states or more throws
    // std::length_error before anything is built.
    explicit automaton(std::span<const std::string_view> patterns, const build_options& options = {});

    // The same for any range of string-like patterns (std::string,
    // const char*, std::string_view, ...).
    template <std::ranges::input_range patterns_range>
        requires std::convertible_to<std::ranges::range_reference_t<patterns_range>, std::string_view> &&
                 (!std::convertible_to<patterns_range, std::span<const std::string_view>>)
    explicit automaton(patterns_range&& patterns, const build_options& options = {})
        : automaton(std::span<const std::string_view>(views_of(patterns)), options) {}

    std::size_t pattern_count() const;
    // By id: each pattern's length in bytes (as folded, folding by Unicode).
    std::span<const uint32_t> pattern_lengths() const;
    // The length of the longest pattern.
    std::size_t max_depth() const;
    bool ascii_case_insensitive() const;  // true too when folding by Unicode (which folds A-Z)
    bool unicode_case_insensitive() const;

private:
    friend const detail::compact_automaton& detail::compact_of(const automaton& a);
    friend automaton detail::automaton_of(std::shared_ptr<const detail::compact_automaton> built);
    explicit automaton(std::shared_ptr<const detail::compact_automaton> built);

    template <class patterns_range>
    static std::vector<std::string_view> views_of(patterns_range& patterns) {
        std::vector<std::string_view> views;
        if constexpr (std::ranges::sized_range<patterns_range>) views.reserve(std::ranges::size(patterns));
        for (auto&& p : patterns) views.emplace_back(p);
        return views;
    }

    std::shared_ptr<const detail::compact_automaton> built_;
};

// Where a walk hands its occurrences: take(batch) is called with the
// occurrences in the order above, a batch at a time, from one thread at a
// time (not always the caller's). An exception it throws ends the walk
// and reaches the walk's caller.
class match_sink {
public:
    virtual ~match_sink() = default;
    virtual void take(std::span<const match> batch) = 0;
};

// Every occurrence in text[from, to) (to: the end when none): those that
// end in (from, to], and the empty pattern's at 0 when from is 0. Offsets
// are the text's. Throws std::out_of_range for a range outside the text.
void walk(const automaton& a, std::string_view text, match_sink& sink, const walk_options& options = {},
          uint64_t from = 0, std::optional<uint64_t> to = std::nullopt);

// The same over the bytes [from, to) of the open file `fd` (to: its end
// when none), read a piece at a time on each thread: a file of any size in
// little memory. A pipe or other file whose size is not known is read in
// order from where it stands to its end (from must then be 0 and to none),
// and so is any file of /proc, /sys and their kin, whose sizes are made up.
// A failed read throws std::system_error; a file that ends before `to`,
// std::runtime_error.
void walk_file(const automaton& a, int fd, match_sink& sink, const walk_options& options = {}, uint64_t from = 0,
               std::optional<uint64_t> to = std::nullopt);

// How many times each pattern occurs in text[from, to) (the occurrences
// walk() reports), by id, counted on every core without keeping any
// occurrence. Throws std::out_of_range as walk() does.
std::vector<uint64_t> count_per_pattern(const automaton& a, std::string_view text, const walk_options& options = {},
                                        uint64_t from = 0, std::optional<uint64_t> to = std::nullopt);
// The same over the open file `fd`, read as walk_file reads it.
std::vector<uint64_t> count_per_pattern_in_file(const automaton& a, int fd, const walk_options& options = {},
                                                uint64_t from = 0, std::optional<uint64_t> to = std::nullopt);

// Every occurrence in `text`, gathered.
std::vector<match> find_all(const automaton& a, std::string_view text, const walk_options& options = {});

// Calls on_match(m) for every occurrence in `text`, in order, on the
// calling thread.
template <class on_match_fn>
void for_each_match(const automaton& a, std::string_view text, on_match_fn&& on_match) {
    struct calling final : match_sink {
        on_match_fn& fn;
        explicit calling(on_match_fn& f) : fn(f) {}
        void take(std::span<const match> batch) override {
            for (const match& m : batch) fn(m);
        }
    } sink(on_match);
    walk(a, text, sink, walk_options{.threads = 1});
}

}  // namespace acmatch
