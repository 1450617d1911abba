#include <acmatch/detail/compact.hpp>

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <acmatch/detail/forced.hpp>

namespace acmatch::detail {

namespace {

// How far ahead of the copy's loop its prefetches run, in queued nodes.
constexpr std::size_t copy_prefetch_step = 8;

void prefetch_node(const trie::__trieNode* n) {
    const char* const bytes = reinterpret_cast<const char*>(n);
    for (std::size_t at = 0; at < sizeof *n; at += 64) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + sizeof *n - 1);
}

}  // namespace

// Breadth first over the trie's nodes. Each state is made when its parent
// is copied: its failure state found from the parent's along the copied
// states, its output chain its failure state's, and its own output record
// made from the node's ids. The trie's own links are not read: the copy's
// equal them, since a node's failure state is unique.
compact_automaton::compact_automaton(const trie& t, const build_options& options)
    : compact_automaton(t, choose_walk(t.node_count(), any_text, options)) {}

compact_automaton::compact_automaton(const trie& t, const walk_choice& choice) {
    using node = trie::__trieNode;
    if (t.root == nullptr) return;
    if (t.root->fail_link == nullptr) throw std::logic_error("compact_automaton needs create_automaton first");
    if (t.node_count() >= none || static_cast<std::size_t>(t.pattern_count) >= none) throw std::bad_alloc();

    std::vector<const node*> order{t.root};
    order.reserve(t.node_count() - 1);
    built_.states.resize(t.node_count() - 1);  // every node but the sentinel
    built_.states[0] = {0, 0, 0, none};
    copy_ids(0, t.root->pattern_ids);
    std::size_t depth = 0;
    std::size_t level_end = 1;  // one past the last state of the level being numbered
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i == level_end) {
            ++depth;
            level_end = order.size();
        }
        // Two steps ahead the node, one step ahead its children's first
        // lines (their ids) and the state its failure chain starts at.
        if (i + 2 * copy_prefetch_step < order.size()) prefetch_node(order[i + 2 * copy_prefetch_step]);
        if (i + copy_prefetch_step < order.size()) {
            for (const node* child : order[i + copy_prefetch_step]->children) {
                if (child != nullptr) __builtin_prefetch(child);
            }
            __builtin_prefetch(&built_.states[built_.states[i + copy_prefetch_step].fail]);
        }
        const node* u = order[i];
        built_.states[i].first_child = static_cast<uint32_t>(order.size());
        for (uint32_t k = 0; k < 26; ++k) {
            const node* v = u->children[k];
            if (v == nullptr) continue;
            const auto c = static_cast<uint32_t>(order.size());
            order.push_back(v);
            make_child(static_cast<uint32_t>(i), k, c, 0, 0);
            copy_ids(c, v->pattern_ids);
        }
    }
    finish(depth, choice);
}

compact_automaton::compact_automaton(compact_automaton&& other) noexcept { *this = std::move(other); }

compact_automaton& compact_automaton::operator=(compact_automaton&& other) noexcept {
    if (this == &other) return *this;
    // The spans go with the arrays they read (a vector's move keeps its
    // elements where they are); the other's are cleared, not left aliasing ours.
    states_ = std::exchange(other.states_, {});
    outputs_ = std::exchange(other.outputs_, {});
    ids_ = std::exchange(other.ids_, {});
    labels_ = std::exchange(other.labels_, {});
    shallow_ = std::exchange(other.shallow_, {});
    shallow_states_ = std::exchange(other.shallow_states_, 0);
    built_ = std::exchange(other.built_, {});
    saved_ = std::exchange(other.saved_, {});
    table_ = std::exchange(other.table_, {});
    filter_ = std::exchange(other.filter_, {});
    level_ends_ = std::exchange(other.level_ends_, {});
    lengths_ = std::exchange(other.lengths_, {});
    max_depth_ = std::exchange(other.max_depth_, 0);
    interleave_from_ = std::exchange(other.interleave_from_, 0);
    popcnt_ = other.popcnt_;
    fold_case_ = std::exchange(other.fold_case_, false);
    unicode_fold_ = std::exchange(other.unicode_fold_, false);
    whole_words_ = std::exchange(other.whole_words_, false);
    longest_ = std::exchange(other.longest_, false);
    class_of_ = other.class_of_;
    letters_ = other.letters_;
    other_ = other.other_;
    columns_ = other.columns_;
    wide_ = other.wide_;
    return *this;
}

void compact_automaton::set_alphabet(const std::array<uint8_t, 256>& map, uint32_t classes, bool fold_case) {
    fold_case_ = fold_case;
    class_of_ = fold_case ? folded_map(map) : map;
    letters_ = classes == letter_classes && class_of_ == (fold_case ? folded_map(letters_map()) : letters_map());
    other_ = classes;
    wide_ = classes > most_classes;
    columns_ = letters_ ? letter_columns : wide_ ? classes + 1 : class_columns;
}

void compact_automaton::make_child(uint32_t s, uint32_t k, uint32_t c, uint32_t letters, uint32_t first_child) {
    state& parent = built_.states[s];
    if (wide_) {
        // Children are made in class order; the first two's classes are
        // kept in the state too.
        const uint32_t j = parent.letters & wide_count;
        if (j < inline_labels) parent.letters |= k << label_shift(j);
        ++parent.letters;
        built_.labels[c] = static_cast<uint8_t>(k);
    } else {
        parent.letters |= 1U << k;
    }
    const uint32_t fail = s == 0 ? 0 : step_along_built(parent.fail, k);
    built_.states[c] = {letters, first_child, fail, built_.states[fail].output};
}

void compact_automaton::add_record(uint32_t s, uint32_t ids_begin) {
    state& st = built_.states[s];
    built_.outputs.push_back({ids_begin, static_cast<uint32_t>(built_.ids.size()), st.output});
    st.output = static_cast<uint32_t>(built_.outputs.size() - 1);
    st.letters |= ends_pattern;
}

void compact_automaton::copy_ids(uint32_t s, const std::vector<int32_t>& ids) {
    if (ids.empty()) return;
    const auto begin = static_cast<uint32_t>(built_.ids.size());
    built_.ids.insert(built_.ids.end(), ids.begin(), ids.end());
    add_record(s, begin);
}

void compact_automaton::finish(std::size_t max_depth, const walk_choice& choice) {
    if (saved_ == nullptr) {
        states_ = built_.states;
        outputs_ = built_.outputs;
        ids_ = built_.ids;
        labels_ = built_.labels;
    }
    max_depth_ = max_depth;
    measure_patterns();
    const detail::forced_choices& forced = detail::forced();
    interleave_from_ = forced.interleave_bytes;
    if (choice.fold_case && !fold_case_) set_alphabet(class_of_, other_, true);
    unicode_fold_ = choice.unicode_fold;
    whole_words_ = choice.whole_words;
    longest_ = choice.longest;
    // The table's rule counts 27 columns; a larger alphabet must still fit.
    if (choice.table && states_.size() * columns_ <= (std::size_t{1} << 20U) / sizeof(uint32_t)) complete_transitions();
    if (wide_) complete_shallow();
    if (forced.prefilter || choice.prefilter) choose_prefilter(choice.fold_case);
    if (filter_.kind() != prefilter_kind::none) {
        level_ends_.assign(max_depth_ + 1, 0);
        for_each_depth([this](std::size_t s, uint32_t depth) { level_ends_[depth] = static_cast<uint32_t>(s + 1); });
    }
}

// The scans over a few prefixes (rare bytes, fingerprints) where they can
// be built, else or where cheaper the head hashes; a kind forced by a test
// wherever it can be built.
void compact_automaton::choose_prefilter(bool fold_case) {
    const detail::forced_choices& forced = detail::forced();
    const bool automatic = !forced.prefilter;
    const prefilter_kind wanted = forced.prefilter.value_or(prefilter_kind::none);
    if (automatic || wanted != prefilter_kind::head_hashes) {
        filter_ = detail::prefilter::choose(pattern_prefixes(prefix_limit), automatic, wanted, forced.isa, fold_case);
    }
    if (!automatic && wanted != prefilter_kind::head_hashes) return;
    const std::size_t shortest = lengths_.empty() ? 0 : *std::min_element(lengths_.begin(), lengths_.end());
    constexpr std::size_t longest_head = detail::prefilter::max_head + detail::prefilter::max_stride - 1;
    if (shortest == 0) return;  // an empty pattern matches everywhere
    // The bitmaps take at most a tenth of the automaton's bytes, or 64 KiB
    // (2,000 words of 8+ bytes: 0.0022 of the docs' positions marked in
    // 24 KiB, mostly by collisions; 0.0007 in 64 KiB).
    const std::size_t room = std::max(automaton_bytes() / 10, room_floor);
    // Heads as long as the shortest pattern, or longer ones with the
    // patterns shorter than them (a few) marked by fingerprints: a handful
    // of short words then no longer makes every position a sample.
    const std::size_t first = std::min(shortest, longest_head);
    std::size_t last = std::max(first, std::min<std::size_t>(max_depth_, longest_head));
    if (forced.head_length > 0) last = std::max(first, std::min(forced.head_length, last));
    for (std::size_t length = forced.head_length > 0 ? last : first; length <= last; ++length) {
        // (None is shorter than the shortest: no walk over the states for them.)
        auto [shorter, too_many] = length <= shortest ? std::pair<std::vector<std::string>, bool>{}
                                                       : patterns_shorter_than(length, shorter_limit);
        if (too_many) break;
        detail::prefilter hashes = detail::prefilter::hash_heads(
            pattern_heads(length), length, room, automatic, forced.isa, fold_case, forced.head_stride, shorter,
            has_table() ? detail::prefilter::worthwhile_over_table : detail::prefilter::worthwhile_over_states);
        filter_ = detail::prefilter::cheaper(filter_, hashes);
    }
}

std::size_t compact_automaton::automaton_bytes() const {
    return states_.size_bytes() + outputs_.size_bytes() + ids_.size_bytes() + labels_.size_bytes() +
           table_.size() * sizeof(uint32_t) + shallow_.size() * sizeof(uint32_t) + lengths_.size() * sizeof(uint32_t);
}

void compact_automaton::measure_patterns() {
    std::vector<uint32_t>& lengths = lengths_;
    lengths.assign(ids_.size(), 0);
    for_each_depth([&](std::size_t s, uint32_t depth) {
        if ((states_[s].letters & ends_pattern) == 0) return;
        const output_record& r = outputs_[states_[s].output];
        for (uint32_t i = r.ids_begin; i < r.ids_end; ++i) lengths[static_cast<std::size_t>(ids_[i])] = depth;
    });
}

// A state's children are numbered after it, so one pass in state order
// finds every state's parent and the class on the edge into it.
std::vector<std::string> compact_automaton::pattern_bytes() const {
    const std::array<char, all_classes> byte_of = class_bytes();
    std::vector<uint32_t> parent(states_.size(), 0);
    std::vector<char> byte(states_.size(), 0);
    for (std::size_t s = 0; s < states_.size(); ++s) {
        for_each_child(s, [&](uint32_t k, uint32_t c) {
            parent[c] = static_cast<uint32_t>(s);
            byte[c] = byte_of[k];
        });
    }
    std::vector<std::string> patterns(ids_.size());
    for_each_depth([&](std::size_t s, uint32_t depth) {
        if ((states_[s].letters & ends_pattern) == 0) return;
        std::string spelled(depth, '\0');
        for (std::size_t at = s, i = depth; i > 0; at = parent[at]) spelled[--i] = byte[at];
        const output_record& r = outputs_[states_[s].output];
        for (uint32_t i = r.ids_begin; i < r.ids_end; ++i) {
            const auto id = static_cast<std::size_t>(ids_[i]);
            if (lengths_[id] == depth) patterns[id] = spelled;
        }
    });
    return patterns;
}

// By class, the pattern byte it stands for (in lower case when folding).
std::array<char, compact_automaton::all_classes> compact_automaton::class_bytes() const {
    std::array<char, all_classes> byte_of{};
    for (unsigned b = 0; b < 256; ++b) byte_of[class_of_[b]] = static_cast<char>(b);  // a-z after A-Z
    return byte_of;
}

// Depth first from the root, classes in order, down to `longest` bytes:
// visit(state, path) for every state, `path` the bytes that lead to it;
// stops when visit returns false.
template <class visit_fn>
void compact_automaton::for_each_path(std::size_t longest, visit_fn&& visit) const {
    const std::array<char, all_classes> byte_of = class_bytes();
    struct entry {
        uint32_t state;
        std::size_t depth;
        char byte;  // on the edge into the state
    };
    std::string path;
    std::vector<entry> stack{{0, 0, 0}};
    while (!stack.empty()) {
        const entry e = stack.back();
        stack.pop_back();
        path.resize(e.depth);
        if (e.depth > 0) path.back() = e.byte;
        if (!visit(e.state, std::string_view(path))) return;
        if (e.depth == longest) continue;
        // Pushed last class first, so they come off in class order.
        const std::size_t first = stack.size();
        for_each_child(e.state, [&](uint32_t k, uint32_t c) { stack.push_back({c, e.depth + 1, byte_of[k]}); });
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
}

// A state that ends a pattern, or lies max_prefix deep, gives one prefix.
std::vector<std::string> compact_automaton::pattern_prefixes(std::size_t limit) const {
    std::vector<std::string> prefixes;
    bool too_many = false;
    for_each_path(detail::prefilter::max_prefix, [&](uint32_t s, std::string_view path) {
        if ((states_[s].letters & ends_pattern) == 0 && path.size() < detail::prefilter::max_prefix) return true;
        too_many = prefixes.size() == limit;
        if (!too_many) prefixes.emplace_back(path);
        return !too_many;
    });
    if (too_many) return {};
    return prefixes;
}

std::pair<std::vector<std::string>, bool> compact_automaton::patterns_shorter_than(std::size_t length,
                                                                                 std::size_t limit) const {
    std::vector<std::string> shorter;
    bool too_many = false;
    for_each_path(length - 1, [&](uint32_t s, std::string_view path) {
        if ((states_[s].letters & ends_pattern) == 0 || path.size() >= length) return true;
        too_many = shorter.size() == limit;
        if (!too_many) shorter.emplace_back(path);
        return !too_many;
    });
    if (too_many) shorter.clear();
    return {std::move(shorter), too_many};
}

// Every state `length` deep gives one head.
std::string compact_automaton::pattern_heads(std::size_t length) const {
    std::string heads;
    for_each_path(length, [&](uint32_t, std::string_view path) {
        if (path.size() == length) heads += path;
        return true;
    });
    return heads;
}

// The table's rows for the shallowest states only (a state's failure state
// is shallower, so it comes first and has its row).
void compact_automaton::complete_shallow() {
    const std::size_t bytes = std::clamp<std::size_t>(4 * states_.size(), std::size_t{64} << 10U, shallow_bytes);
    shallow_states_ = std::min(states_.size(), std::max<std::size_t>(1, bytes / (sizeof(uint32_t) * other_)));
    if (const std::size_t forced_states = detail::forced().shallow_states; forced_states > 0) {
        shallow_states_ = std::min(shallow_states_, forced_states);
    }
    if (states_.empty() || !table_.empty()) shallow_states_ = 0;  // the table's walk needs none
    shallow_.assign(std::max<std::size_t>(shallow_states_, 1) * other_, 0);
    for (std::size_t s = 0; s < shallow_states_; ++s) {
        uint32_t* const row = &shallow_[s * other_];
        if (s != 0) std::copy_n(&shallow_[static_cast<std::size_t>(states_[s].fail) * other_], other_, row);
        for_each_child(s, [row](uint32_t k, uint32_t c) { row[k] = c; });
    }
}

// In breadth-first order a state's failure state comes before it, so its
// row is complete when the state's own row copies from it.
void compact_automaton::complete_transitions() {
    table_.assign(states_.size() * columns_, 0);
    const uint32_t root = states_[0].output != none ? has_output : 0;
    for (std::size_t s = 0; s < states_.size(); ++s) {
        const state& st = states_[s];
        uint32_t* const row = &table_[s * columns_];
        const uint32_t* const fallback = &table_[static_cast<std::size_t>(st.fail) * columns_];
        for (uint32_t k = 0; k < other_; ++k) row[k] = s == 0 ? root : fallback[k];
        for (uint32_t k = other_; k < columns_; ++k) row[k] = root;  // any other byte leads back to the root
        for_each_child(s, [&](uint32_t k, uint32_t c) { row[k] = c | (states_[c].output != none ? has_output : 0); });
    }
}

}  // namespace acmatch::detail
