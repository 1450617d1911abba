// A compact copy of a finished automaton, for matching big texts fast.
//
// The nodes are renumbered in breadth-first order (the root is state 0) and
// each becomes a 16-byte state: a bit per letter that has a child, the
// number of the first child (the children of one node are numbered
// consecutively, in letter order, so a child is found by counting the bits
// below its letter), the failure state, and the first output record on its
// output chain. Shallow states, which a walk visits most, share a few cache
// lines instead of 248 bytes each. Output records list the ids that end at
// one node and link to the next record, exactly as output_link does, so a
// walk over the copy reports what for_each_match reports, in the same order.
//
// A small automaton also gets a completed transition table (a DFA): 27
// entries per state, one per letter and one for every other byte, each the
// state the walk ends in after that byte, with the top bit set where that
// state has output. The walk over the table is one load per byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "match.hpp"
#include "trie.hpp"

class compact_automaton {
public:
    // Copies `t`, which must have been through create_automaton. With
    // `with_table`, also completes the transitions into a table.
    explicit compact_automaton(const trie& t, bool with_table = false);

    // As for_each_match over the trie it was copied from.
    template <class on_match_fn>
    void for_each_match(std::string_view text, on_match_fn&& on_match) const;

private:
    static constexpr uint32_t none = UINT32_MAX;

    struct state {
        uint32_t letters;      // bit k set: a child for letter k
        uint32_t first_child;  // state number of the child with the lowest letter
        uint32_t fail;         // failure state (the root's is the root)
        uint32_t output;       // first output record on this state's chain, or none
    };
    struct output_record {
        uint32_t ids_begin, ids_end;  // range of ids_ ending at this node
        uint32_t next;                // record of the node's output_link, or none
    };

    template <class on_match_fn>
    void report(uint32_t record, std::size_t end, on_match_fn& on_match) const {
        for (; record != none; record = outputs_[record].next) {
            for (uint32_t i = outputs_[record].ids_begin; i < outputs_[record].ids_end; ++i) on_match(end, ids_[i]);
        }
    }

    static constexpr uint32_t has_output = 1U << 31U;
    static constexpr uint32_t columns = 27;  // a-z, then every other byte

    // Fills table_ from states_.
    void complete_transitions();

    template <class on_match_fn>
    void walk_states(std::string_view text, on_match_fn& on_match) const;
    template <class on_match_fn>
    void walk_table(std::string_view text, on_match_fn& on_match) const;

    std::vector<state> states_;           // by breadth-first number
    std::vector<uint32_t> table_;         // state * columns + column: next state | has_output; may be empty
    std::vector<output_record> outputs_;  // one per node that ends a pattern
    std::vector<int32_t> ids_;            // pattern ids, grouped by node
};

template <class on_match_fn>
void compact_automaton::for_each_match(std::string_view text, on_match_fn&& on_match) const {
    if (states_.empty()) return;
    report(states_[0].output, 0, on_match);
    if (table_.empty()) {
        walk_states(text, on_match);
    } else {
        walk_table(text, on_match);
    }
}

template <class on_match_fn>
void compact_automaton::walk_table(std::string_view text, on_match_fn& on_match) const {
    const uint32_t* const table = table_.data();
    uint32_t s = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const uint32_t column = std::min(static_cast<uint32_t>(to_index(static_cast<int8_t>(text[i]))), columns - 1);
        s = table[static_cast<std::size_t>(s & ~has_output) * columns + column];
        if ((s & has_output) != 0) report(states_[s & ~has_output].output, i + 1, on_match);
    }
}

template <class on_match_fn>
void compact_automaton::walk_states(std::string_view text, on_match_fn& on_match) const {
    uint32_t s = 0;
    // The hot loop: as in for_each_match, but a child is a bit test and a
    // population count, and failing at the root stays at the root.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto k = static_cast<uint32_t>(to_index(static_cast<int8_t>(text[i])));
        if (k >= 26) {
            s = 0;
        } else {
            const uint32_t bit = 1U << k;
            for (;;) {
                const state& st = states_[s];
                if ((st.letters & bit) != 0) {
                    s = st.first_child + static_cast<uint32_t>(__builtin_popcount(st.letters & (bit - 1)));
                    break;
                }
                if (s == 0) break;
                s = st.fail;
            }
        }
        if (states_[s].output != none) report(states_[s].output, i + 1, on_match);
    }
}

// Reports every occurrence as for_each_match does, over the compact copy
// when the text is long enough to repay making it, and with a table when
// that is also small (up to 1 MiB, so it stays in a near cache). The copy
// only speeds things up: when there is no memory for it, the walk follows
// the trie's own pointers instead.
template <class on_match_fn>
void find_all(const trie& t, std::string_view text, on_match_fn&& on_match) {
    const std::size_t nodes = t.node_count();
    if (t.root != nullptr && text.size() >= nodes) {
        const bool with_table = nodes * 27 * sizeof(uint32_t) <= (std::size_t{1} << 20U) && text.size() >= nodes * 27;
        std::optional<compact_automaton> copy;
        try {
            copy.emplace(t, with_table);
        } catch (const std::bad_alloc&) {
        }
        if (copy) {
            copy->for_each_match(text, on_match);
            return;
        }
    }
    for_each_match(t, text, on_match);
}
