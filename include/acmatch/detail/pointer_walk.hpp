// The plain walk over a finished automaton's own nodes. for_each_match
// walks the text once through the automaton: it follows children and falls
// back along fail_link where a child is missing (the
// sentinel ends every fall-back at the root). After each byte it reports the
// ids of the node it stands on, then those of each node along output_link,
// nearest (longest) first; ids within a node ascend. Empty patterns (ids at
// the root) therefore come last at each position, and also at position 0.
// A byte outside a-z sends the walk back to the root. Cost: O(text length +
// occurrences); no recursion and no allocation.
#pragma once

#include <acmatch/options.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <acmatch/trie.hpp>

namespace acmatch::detail {

// Calls on_match(end, id) for each occurrence, where `end` is the offset just
// past the occurrence's last byte (so it starts at end minus the pattern's
// length). The trie must have been through create_automaton.
template <class on_match_fn>
void for_each_match(const trie& t, std::string_view text, on_match_fn&& on_match) {
    using node = trie::__trieNode;
    const node* const root = t.root;
    if (root == nullptr) return;
    if (root->fail_link == nullptr) throw std::logic_error("for_each_match needs create_automaton first");

    const auto report = [&on_match](const node* n, std::size_t end) {
        for (const int32_t id : n->pattern_ids) on_match(end, id);
        for (const node* o = n->output_link; o != nullptr; o = o->output_link) {
            for (const int32_t id : o->pattern_ids) on_match(end, id);
        }
    };

    const node* cur = root;
    report(cur, 0);
    // The hot loop: one transition per byte. A missing child means falling
    // back along failure links until some node has that child; the sentinel
    // has every child, so the fall-back always ends.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto k = static_cast<uint32_t>(to_index(static_cast<int8_t>(text[i])));
        if (k >= 26) {
            cur = root;
        } else {
            while (cur->children[k] == nullptr) cur = cur->fail_link;
            cur = cur->children[k];
        }
        if (!cur->pattern_ids.empty() || cur->output_link != nullptr) report(cur, i + 1);
    }
}

}  // namespace acmatch::detail
