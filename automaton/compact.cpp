#include "compact.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

compact_automaton::compact_automaton(const trie& t, bool with_table, const walk_options& options) {
    using node = trie::__trieNode;
    if (t.root == nullptr) return;
    if (t.root->fail_link == nullptr) throw std::logic_error("compact_automaton needs create_automaton first");
    if (t.node_count() >= none || static_cast<std::size_t>(t.pattern_count) >= none) throw std::bad_alloc();

    // Breadth-first order; number_of maps a node's creation number to its state.
    std::vector<const node*> order{t.root};
    order.reserve(t.node_count());
    std::vector<uint32_t> number_of(t.node_count(), none);
    number_of[t.node_number(t.root)] = 0;
    built_.states.resize(t.node_count() - 1);  // every node but the sentinel
    std::size_t depth = 0;
    std::size_t level_end = 1;  // one past the last state of the level being numbered
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == level_end) {
            ++depth;
            level_end = order.size();
        }
        const node* u = order[i];
        state& st = built_.states[i];
        st.first_child = static_cast<uint32_t>(order.size());
        st.letters = 0;
        for (uint32_t k = 0; k < 26; ++k) {
            if (u->children[k] == nullptr) continue;
            st.letters |= 1U << k;
            number_of[t.node_number(u->children[k])] = static_cast<uint32_t>(order.size());
            order.push_back(u->children[k]);
        }
        st.fail = i == 0 ? 0 : number_of[t.node_number(u->fail_link)];
        // The output link's node was numbered earlier: it is shallower.
        const uint32_t chain =
            u->output_link == nullptr ? none : built_.states[number_of[t.node_number(u->output_link)]].output;
        st.output = chain;
        if (!u->pattern_ids.empty()) {
            const auto begin = static_cast<uint32_t>(built_.ids.size());
            built_.ids.insert(built_.ids.end(), u->pattern_ids.begin(), u->pattern_ids.end());
            st.output = static_cast<uint32_t>(built_.outputs.size());
            st.letters |= ends_pattern;
            built_.outputs.push_back({begin, static_cast<uint32_t>(built_.ids.size()), chain});
        }
    }
    finish(depth, with_table, options);
}

void compact_automaton::finish(std::size_t max_depth, bool with_table, const walk_options& options) {
    if (saved_ == nullptr) {
        states_ = built_.states;
        outputs_ = built_.outputs;
        ids_ = built_.ids;
    }
    max_depth_ = max_depth;
    if (with_table) complete_transitions();
    if (options.automatic_prefilter || options.prefilter != prefilter_kind::none) {
        filter_ = prefilter::choose(pattern_prefixes(prefix_limit), options.automatic_prefilter, options.prefilter,
                                    options.isa);
    }
    if (filter_.kind() != prefilter_kind::none) {
        depth_.resize(states_.size());
        for_each_depth([this](std::size_t s, uint32_t depth) {
            depth_[s] = static_cast<uint16_t>(std::min<uint32_t>(depth, prefilter_cursor::deep));
        });
    }
}

std::vector<uint32_t> compact_automaton::pattern_lengths() const {
    std::vector<uint32_t> lengths(ids_.size());
    for_each_depth([&](std::size_t s, uint32_t depth) {
        if ((states_[s].letters & ends_pattern) == 0) return;
        const output_record& r = outputs_[states_[s].output];
        for (uint32_t i = r.ids_begin; i < r.ids_end; ++i) lengths[static_cast<std::size_t>(ids_[i])] = depth;
    });
    return lengths;
}

// Depth first from the root, letters in order, down to max_prefix letters:
// a state that ends a pattern, or lies max_prefix deep, gives one prefix.
std::vector<std::string> compact_automaton::pattern_prefixes(std::size_t limit) const {
    std::vector<std::string> prefixes;
    std::string path;
    struct entry {
        uint32_t state;
        std::size_t depth;
        char letter;  // on the edge into the state
    };
    std::vector<entry> stack{{0, 0, 0}};
    while (!stack.empty()) {
        const entry e = stack.back();
        stack.pop_back();
        path.resize(e.depth);
        if (e.depth > 0) path.back() = e.letter;
        const state& st = states_[e.state];
        if ((st.letters & ends_pattern) != 0 || e.depth == prefilter::max_prefix) {
            if (prefixes.size() == limit) return {};
            prefixes.push_back(path);
            if (e.depth == prefilter::max_prefix) continue;
        }
        // Push children last letter first, so they come off in letter order.
        uint32_t child = st.first_child + static_cast<uint32_t>(__builtin_popcount(st.letters & ~ends_pattern));
        for (uint32_t k = 26; k-- > 0;) {
            if ((st.letters >> k & 1U) != 0) stack.push_back({--child, e.depth + 1, static_cast<char>('a' + k)});
        }
    }
    return prefixes;
}

// In breadth-first order a state's failure state comes before it, so its
// row is complete when the state's own row copies from it.
void compact_automaton::complete_transitions() {
    table_.assign(states_.size() * columns, 0);
    const uint32_t root = states_[0].output != none ? has_output : 0;
    for (std::size_t s = 0; s < states_.size(); ++s) {
        const state& st = states_[s];
        uint32_t* const row = &table_[s * columns];
        const uint32_t* const fallback = &table_[static_cast<std::size_t>(st.fail) * columns];
        uint32_t child = st.first_child;
        for (uint32_t k = 0; k < 26; ++k) {
            if ((st.letters & (1U << k)) != 0) {
                row[k] = child | (states_[child].output != none ? has_output : 0);
                ++child;
            } else {
                row[k] = s == 0 ? root : fallback[k];
            }
        }
        row[columns - 1] = root;  // any other byte leads back to the root
    }
}
