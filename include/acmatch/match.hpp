// Finding every occurrence of every pattern of a finished automaton in a
// text: the two calls a user of the library needs.
//
//   for_each_match(t, text, fn)  walks the trie's own nodes;
//   find_all(t, text, fn)        gives the same calls in the same order, over
//                                the fastest walk that pays for this text.
//
// fn(end, id) is called once per occurrence, in text order of `end` (the
// offset just past the occurrence); at the same end, longer patterns first;
// ids within one pattern text ascending.
#pragma once

#include <acmatch/config.hpp>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <acmatch/compact.hpp>
#include <acmatch/pointer_walk.hpp>
#include <acmatch/split.hpp>
#include <acmatch/trie.hpp>
#include <acmatch/walk_choice.hpp>

namespace acmatch {

// The compact copy that walks `text` over `t`, with the table and
// prefilter choose_walk picks for them; or nothing, for a walk over the
// trie's own pointers: a text too short to repay the copy, an empty trie,
// or no memory for the copy (it only speeds things up).
inline std::optional<compact_automaton> compact_copy_for(const trie& t, std::string_view text,
                                                         const build_options& options = {}) {
    std::optional<compact_automaton> copy;
    if (t.root == nullptr) return copy;
    const walk_choice choice = choose_walk(t.node_count(), text.size(), options);
    if (!choice.compact) return copy;
    try {
        copy.emplace(t, choice);
    } catch (const std::bad_alloc&) {
    }
    return copy;
}

// Reports every occurrence as for_each_match does, over the walk
// choose_walk picks for this text (compact_copy_for).
template <class on_match_fn>
void find_all(const trie& t, std::string_view text, on_match_fn&& on_match, const build_options& options = {}) {
    if (const auto copy = compact_copy_for(t, text, options)) {
        copy->for_each_match(text, on_match);
    } else {
        for_each_match(t, text, on_match);
    }
}

// find_all_split over a compact copy made beforehand (to walk many texts).
template <class visit_fn>
void split_walk(const compact_automaton& a, std::string_view text, visit_fn&& visit, const walk_options& options = {});

// The same over a text of `size` bytes that is not at hand as a whole:
// between(from, to, fn) must make the calls a.for_each_match_between(text,
// from, to, fn) would, for instance through for_each_match_in_pieces.
template <class between_fn, class visit_fn>
void split_walk_between(const compact_automaton& a, std::size_t size, between_fn&& between, visit_fn&& visit,
                        const walk_options& options = {});

// The calls a.for_each_match_between(text, from, to, fn) makes, over a text
// read a piece at a time: read(begin, end) returns a view of the text's
// bytes [begin, end), valid until the next read. Each piece of up to
// `piece` bytes is read with the max_depth() bytes before it (at least one,
// so that nothing at its first byte is reported twice) and walked from the
// root there, so the walk stands at the piece as the whole walk would. A
// `piece` of 0 throws std::invalid_argument.
template <class read_fn, class on_match_fn>
void for_each_match_in_pieces(const compact_automaton& a, std::size_t from, std::size_t to, read_fn&& read,
                              on_match_fn&& on_match, std::size_t piece) {
    if (piece == 0) throw std::invalid_argument("for_each_match_in_pieces: the piece size must be at least 1 byte");
    if (from == 0 && to == 0) {  // nothing to read, but an empty pattern occurs at 0
        a.for_each_match_between(std::string_view{}, 0, 0, on_match);
        return;
    }
    for (std::size_t at = from; at < to;) {
        const std::size_t end = std::min(to, at + piece);
        const std::size_t lead = std::min(at, std::max<std::size_t>(a.max_depth(), 1));
        const std::size_t base = at - lead;
        a.for_each_match_between(read(base, end), lead, end - base,
                                 [&on_match, base](std::size_t e, int32_t id) { on_match(base + e, id); });
        at = end;
    }
}

// find_all cut into stretches that threads walk at once, for long texts.
// visit(i, walk) is called once for each stretch i = 0, 1, 2, ... in text
// order, on the calling thread or on another, several at a time; calling
// walk(fn) there makes, on that thread, the calls fn(end, id) that find_all
// makes for the occurrences ending in stretch i, in the same order. So the
// stretches' calls, put end to end in stretch order, are find_all's calls.
// The first stretch is a sample walked alone; only when the rest holds work
// enough (see split_plan) do threads start. A walk over the trie's own
// pointers (a short text, or no memory for the copy) is one stretch. The
// first form walks `copy`, made beforehand by compact_copy_for(t, text,
// options); the second makes it.
template <class visit_fn>
void find_all_split(const trie& t, const std::optional<compact_automaton>& copy, std::string_view text,
                    visit_fn&& visit, const walk_options& options = {}) {
    if (!copy) {
        visit(std::size_t{0}, [&](auto&& fn) { for_each_match(t, text, fn); });
        return;
    }
    split_walk(*copy, text, visit, options);
}

template <class visit_fn>
void find_all_split(const trie& t, std::string_view text, visit_fn&& visit, const walk_options& options = {},
                    const build_options& build = {}) {
    find_all_split(t, compact_copy_for(t, text, build), text, visit, options);
}

template <class visit_fn>
void split_walk(const compact_automaton& a, std::string_view text, visit_fn&& visit, const walk_options& options) {
    split_walk_between(
        a, text.size(),
        [&a, text](std::size_t from, std::size_t to, auto&& fn) { a.for_each_match_between(text, from, to, fn); }, visit,
        options);
}

template <class between_fn, class visit_fn>
void split_walk_between(const compact_automaton& a, std::size_t size, between_fn&& between, visit_fn&& visit,
                        const walk_options& options) {
    const auto stretch = [&between](std::size_t from, std::size_t to) {
        return [&between, from, to](auto&& fn) { between(from, to, fn); };
    };
    detail::split_plan plan = detail::split_plan::first(size, options.stretch_bytes);
    std::size_t seen = 0;
    visit(std::size_t{0}, [&](auto&& fn) {
        between(std::size_t{0}, plan.sample, [&](std::size_t end, int32_t id) {
            ++seen;
            fn(end, id);
        });
    });
    if (plan.sample == size) return;
    plan.plan_rest(size, seen, a.max_depth(), options.threads > 0 ? options.threads : detail::usable_cores(),
                   options.stretch_bytes);
    if (plan.length == 0) {
        visit(std::size_t{1}, stretch(plan.sample, size));
        return;
    }
    detail::stretch_claims claims(plan, size, seen);
    detail::run_claimed(plan.threads, [&] {
        std::size_t number = 0, from = 0, to = 0;
        if (!claims.claim(number, from, to)) return false;
        std::size_t found = 0;
        visit(number, [&](auto&& fn) {
            between(from, to, [&](std::size_t end, int32_t id) {
                ++found;
                fn(end, id);
            });
        });
        claims.walked(to - from, found);
        return true;
    });
}

}  // namespace acmatch
