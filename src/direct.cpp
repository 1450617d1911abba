#include <acmatch/detail/direct.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <limits>
#include <stdexcept>
#include <vector>

#include <acmatch/detail/case_fold.hpp>
#include <acmatch/detail/pattern_check.hpp>

namespace acmatch::detail {

// Builds the compact automaton from the patterns sorted by their text.
//
// Sorted, the patterns that share a prefix lie in one range of the list, and
// the states of one depth are the ranges that share that many letters, in
// the order of their text: breadth-first order, children in letter order.
// So the builder takes the states in order; each one's range splits, by the
// letter at its depth, into its children's ranges, which become the next
// states. A state's range waits in its own letters and first_child fields
// until the state is split; its failure state and output chain are set when
// it is made, because they only need shallower states, all split by then.

class direct_builder {
public:
    // `classes` maps each byte of the patterns to its class, below `count`.
    direct_builder(std::span<const std::string_view> patterns, const std::array<uint8_t, 256>& classes, uint32_t count)
        : patterns_(patterns),
          classes_(classes),
          bits_(count <= compact_automaton::most_classes ? 5 : count < 256 ? 8 : 9),
          key_letters_(64 / bits_) {}

    compact_automaton build(const build_options& options, const std::array<uint8_t, 256>& classes, uint32_t classes_count);

    // The automaton of `patterns`, over their alphabet.
    static compact_automaton build_over(std::span<const std::string_view> patterns, const build_options& options);

private:
    // The alphabet of `patterns` into `classes`; returns the number of classes.
    static uint32_t alphabet_of(std::span<const std::string_view> patterns, std::array<uint8_t, 256>& classes);

    using state = compact_automaton::state;
    static constexpr uint32_t none = compact_automaton::none;
    static constexpr uint32_t ends_pattern = compact_automaton::ends_pattern;
    static constexpr uint32_t prefetch_distance = 16;  // states between a prefetch and the split that reads it

    // One pattern: the key holds the classes of its first bytes (class 0 as
    // 1, past the end 0; bits_ bits each) from the top bit down; classes
    // ascend with the bytes, so keys order as the texts do.
    struct entry {
        uint64_t key;
        uint32_t id;
        uint32_t length;
    };

    void make_entries();
    void sort_entries();
    // Sizes the arrays exactly: counts the states (distinct prefixes) and
    // the records (distinct patterns) from the sorted neighbours.
    void count();
    void split(uint32_t s, uint32_t depth);
    // 1 + the class of entry e's byte at `depth`; 0 past its end.
    uint32_t letter(const entry& e, uint32_t depth) const {
        if (depth >= e.length) return 0;
        if (depth < key_letters_) return static_cast<uint32_t>(e.key >> shift(depth)) & ((1U << bits_) - 1);
        return classes_[static_cast<unsigned char>(patterns_[e.id][depth])] + 1U;
    }
    // The number of letters entries a and b share.
    uint32_t common_prefix(const entry& a, const entry& b) const;
    std::string_view tail(const entry& e) const { return patterns_[e.id].substr(key_letters_); }
    // Where the key holds the letter at `depth` (below key_letters_).
    uint32_t shift(uint32_t depth) const { return 64U - bits_ * (depth + 1); }

    std::span<const std::string_view> patterns_;
    const std::array<uint8_t, 256>& classes_;
    uint32_t bits_;         // of a class in a sort key: 1 + class fits
    uint32_t key_letters_;  // letters held in a sort key
    std::vector<entry> entries_;  // sorted by text, then id
    compact_automaton a_;
    uint32_t next_ = 1;  // the number the next state made receives
};

// The alphabet of `patterns`: the letters a-z when they hold nothing else
// (the trie's, so both builders give the same bytes), else their distinct
// bytes in ascending order. Returns the number of classes.
uint32_t direct_builder::alphabet_of(std::span<const std::string_view> patterns, std::array<uint8_t, 256>& classes) {
    std::array<bool, 256> used{};
    for (const std::string_view p : patterns) {
        for (const char c : p) used[static_cast<unsigned char>(c)] = true;
    }
    bool letters = true;
    uint32_t count = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (!used[b]) continue;
        ++count;
        letters = letters && b >= 'a' && b <= 'z';
    }
    if (letters) {
        classes = compact_automaton::letters_map();
        return compact_automaton::letter_classes;
    }
    uint8_t next = 0;
    for (unsigned b = 0; b < 256; ++b) classes[b] = used[b] ? next++ : static_cast<uint8_t>(count);
    return count;
}

compact_automaton direct_builder::build_over(std::span<const std::string_view> patterns, const build_options& options) {
    std::array<uint8_t, 256> classes{};
    const uint32_t count = alphabet_of(patterns, classes);
    compact_automaton a = direct_builder(patterns, classes, count).build(options, classes, count);
    return a;
}

// Folding case, patterns' A-Z are taken as a-z here, the one place they
// are; folding by Unicode, each pattern is folded first as texts are.
compact_automaton build_direct(std::span<const std::string_view> patterns, const build_options& options) {
    const bool fold_ascii = options.ascii_case_insensitive || options.unicode_case_insensitive;
    const auto needs_folding = [&](std::string_view p) {
        return (fold_ascii && has_upper(p)) || (options.unicode_case_insensitive && !ascii_only(p));
    };
    if (!std::any_of(patterns.begin(), patterns.end(), needs_folding)) {
        return direct_builder::build_over(patterns, options);
    }
    std::vector<std::string> lower;
    lower.reserve(patterns.size());
    for (const std::string_view p : patterns) {
        lower.push_back(ascii_lower(options.unicode_case_insensitive ? unicode_fold(p) : std::string(p)));
    }
    const std::vector<std::string_view> views(lower.begin(), lower.end());
    return direct_builder::build_over(views, options);
}

compact_automaton direct_builder::build(const build_options& options, const std::array<uint8_t, 256>& classes,
                                        uint32_t classes_count) {
    make_entries();
    a_.set_alphabet(classes, classes_count, options.ascii_case_insensitive || options.unicode_case_insensitive);
    a_.unicode_fold_ = options.unicode_case_insensitive;
    if (entries_.empty()) return std::move(a_);  // folding kept, though it finds nothing
    sort_entries();
    count();
    auto& states = a_.built_.states;
    states[0] = {0, static_cast<uint32_t>(entries_.size()), 0, none};
    uint32_t own = 0;
    while (own < entries_.size() && entries_[own].length == 0) ++own;
    for (uint32_t i = 0; i < own; ++i) a_.built_.ids.push_back(static_cast<int32_t>(entries_[i].id));
    if (own > 0) a_.add_record(0, 0);
    uint32_t depth = 0;
    std::size_t level_end = 1;
    for (std::size_t s = 0; s < states.size(); ++s) {
        if (s == level_end) {
            ++depth;
            level_end = next_;
        }
        if (s + prefetch_distance < next_) __builtin_prefetch(&states[states[s + prefetch_distance].fail]);
        split(static_cast<uint32_t>(s), depth);
    }
    std::vector<entry>().swap(entries_);
    a_.finish(depth, choose_walk(states.size(), any_text, options));
    return std::move(a_);
}

void direct_builder::make_entries() {
    if (patterns_.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("there are " + std::to_string(patterns_.size()) +
                                " patterns; at most 2147483647 fit");
    }
    entries_.resize(patterns_.size());
    for (std::size_t i = 0; i < patterns_.size(); ++i) {
        const std::string_view p = patterns_[i];
        check_length(p, static_cast<int64_t>(i));
        uint64_t key = 0;
        for (std::size_t j = 0; j < p.size() && j < key_letters_; ++j) {
            key |= uint64_t{classes_[static_cast<unsigned char>(p[j])] + 1U} << shift(static_cast<uint32_t>(j));
        }
        entries_[i] = {key, static_cast<uint32_t>(i), static_cast<uint32_t>(p.size())};
    }
}

void direct_builder::sort_entries() {
    std::sort(entries_.begin(), entries_.end(), [this](const entry& x, const entry& y) {
        if (x.key != y.key) return x.key < y.key;
        if (x.length > key_letters_ && y.length > key_letters_) {
            const int order = tail(x).compare(tail(y));
            if (order != 0) return order < 0;
        } else if (x.length != y.length) {
            return x.length < y.length;
        }
        return x.id < y.id;
    });
}

uint32_t direct_builder::common_prefix(const entry& x, const entry& y) const {
    if (const uint64_t differ = x.key ^ y.key; differ != 0) {
        return static_cast<uint32_t>(__builtin_clzll(differ)) / bits_;
    }
    const uint32_t shorter = std::min(x.length, y.length);
    if (shorter <= key_letters_) return shorter;
    const std::string_view a = tail(x);
    const std::string_view b = tail(y);
    const auto at = std::mismatch(a.begin(), a.begin() + (shorter - key_letters_), b.begin()).first;
    return key_letters_ + static_cast<uint32_t>(at - a.begin());
}

void direct_builder::count() {
    uint64_t states = 1 + entries_[0].length;
    std::size_t records = 1;
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        const uint32_t shared = common_prefix(entries_[i - 1], entries_[i]);
        states += entries_[i].length - shared;
        if (shared != entries_[i].length || entries_[i - 1].length != shared) ++records;
    }
    if (states >= none) {
        throw std::length_error("the patterns need " + std::to_string(states) + " states; at most " +
                                std::to_string(none - 1) + " fit");
    }
    a_.built_.states.resize(states);
    if (a_.wide_) a_.built_.labels.resize(states);
    a_.built_.outputs.reserve(records);
    a_.built_.ids.reserve(entries_.size());
}

// Splits state s, at `depth`, into its children: one per letter found at
// that depth in its range, past the patterns that end at s.
void direct_builder::split(uint32_t s, uint32_t depth) {
    auto& states = a_.built_.states;
    state& st = states[s];
    uint32_t i = st.letters & ~ends_pattern;
    const uint32_t end = st.first_child;
    while (i < end && entries_[i].length == depth) ++i;
    st.letters &= ends_pattern;
    st.first_child = next_;
    while (i < end) {
        const uint32_t code = letter(entries_[i], depth);
        uint32_t j = i + 1;
        while (j < end && letter(entries_[j], depth) == code) ++j;
        // The patterns that end at s came first, so every code here is a
        // byte's (1 + its class).
        const uint32_t c = next_++;
        a_.make_child(s, code - 1, c, i, j);
        uint32_t own = i;
        while (own < j && entries_[own].length == depth + 1) ++own;
        if (own > i) {
            const auto begin = static_cast<uint32_t>(a_.built_.ids.size());
            for (uint32_t e = i; e < own; ++e) a_.built_.ids.push_back(static_cast<int32_t>(entries_[e].id));
            a_.add_record(c, begin);
        }
        i = j;
    }
}

}  // namespace acmatch::detail
