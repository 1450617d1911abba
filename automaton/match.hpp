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

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>

#include "compact.hpp"
#include "pointer_walk.hpp"
#include "trie.hpp"

// Reports every occurrence as for_each_match does, over the compact copy
// when the text is long enough to repay making it, and with a table when
// that is also small (up to 1 MiB, so it stays in a near cache). The copy
// only speeds things up: when there is no memory for it, the walk follows
// the trie's own pointers instead.
template <class on_match_fn>
void find_all(const trie& t, std::string_view text, on_match_fn&& on_match, const walk_options& options = {}) {
    const std::size_t nodes = t.node_count();
    if (t.root != nullptr && (text.size() >= nodes || options.always_compact)) {
        const bool with_table = nodes * 27 * sizeof(uint32_t) <= (std::size_t{1} << 20U) &&
                                (text.size() >= nodes * 27 || options.always_compact);
        std::optional<compact_automaton> copy;
        try {
            copy.emplace(t, with_table, options);
        } catch (const std::bad_alloc&) {
        }
        if (copy) {
            copy->for_each_match(text, on_match);
            return;
        }
    }
    for_each_match(t, text, on_match);
}
