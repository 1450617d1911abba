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
// The same automaton can be built without the trie, or loaded from saved
// bytes (direct.hpp); the walks read the arrays through spans, whichever way
// they were made.
//
// The alphabet is byte classes: the letters a-z (the trie's), or the
// distinct bytes of the patterns, each a class, and one class more for
// every other byte; the walks map each text byte to its class first. Up to
// 31 classes a state's children are a bitmap of classes; past that (a wide
// alphabet: punctuation, capitals and UTF-8 in a real dictionary) the
// bitmap's field holds the number of children, and each state's class, on
// the edge into it, is one byte beside it: a child is found among its
// siblings' classes (sorted), and the root's children through a row of
// every class. The classes of a wide state's first two children are kept
// in the state too, so the deep states, which have one or two, are read
// without the labels. Either way a state costs 16 bytes (17 when wide).
//
// A small automaton also gets a completed transition table (a DFA): one
// entry per state and class (27 for the letters), each the
// state the walk ends in after that byte, with the top bit set where that
// state has output. The walk over the table is one load per byte.
//
// Either walk may carry a prefilter (prefilter.hpp): whenever it stands at
// the root, it jumps to the next position where a pattern may start.
#pragma once

#include <acmatch/options.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <acmatch/detail/case_fold.hpp>
#include <acmatch/detail/node_pool.hpp>
#include <acmatch/detail/per_thread.hpp>
#include <acmatch/detail/pointer_walk.hpp>
#include <acmatch/detail/prefilter.hpp>
#include <acmatch/detail/unicode.hpp>
#include <acmatch/trie.hpp>
#include <acmatch/detail/walk_choice.hpp>

namespace acmatch::detail {

// Bits set in x: one POPCNT instruction with `hardware` (only where the
// CPU has it, see detail/cpu.hpp; an asm statement, so the rest of the
// code stays within the x86-64 baseline), else the portable count.
template <bool hardware>
inline uint32_t count_bits(uint32_t x) {
#if defined(__x86_64__)
    if constexpr (hardware) {
        uint32_t bits = 0;
        asm("popcnt %1, %0" : "=r"(bits) : "r"(x) : "cc");
        return bits;
    }
#endif
    return static_cast<uint32_t>(std::popcount(x));
}

class direct_builder;
class saved_reader;

// Occurrences on their way from the walk to its caller, a batch at a time.
// Every walk reports into this one type, so the walk's loops (over each
// kind of step, with and without the prefilter, in lanes) are compiled once,
// in the library, whoever calls them; the caller's function runs over each
// full batch, inlined there. An entry is an end and either an output record
// (every id of its chain ends there: the caller's side reads them, so a
// state with several patterns costs one entry) or, with `single` set, one
// id. A batch is 256 entries on the stack; the walk calls `flush` as it
// fills.
class found_batch {
public:
    using flush_fn = void (*)(void* context, const std::size_t* ends, const uint32_t* refs, std::size_t n);
    static constexpr std::size_t capacity = 256;
    static constexpr uint32_t single = 1U << 31U;

    found_batch(flush_fn flush, void* context) : flush_(flush), context_(context) {}

    void operator()(std::size_t end, int32_t id) { put(end, static_cast<uint32_t>(id) | single); }
    void put_record(std::size_t end, uint32_t record) { put(end, record); }
    // Hands over what is held.
    void flush() {
        const std::size_t n = std::exchange(size_, 0);
        if (n > 0) flush_(context_, ends_.data(), refs_.data(), n);
    }

private:
    void put(std::size_t end, uint32_t ref) {
        ends_[size_] = end;
        refs_[size_] = ref;
        if (++size_ == capacity) [[unlikely]] flush_full();
    }
    // Out of the walk's loop, so that the loop keeps its registers.
    [[gnu::noinline, gnu::cold]] void flush_full() { flush(); }

    flush_fn flush_;
    void* context_;
    std::size_t size_ = 0;
    std::array<std::size_t, capacity> ends_;
    std::array<uint32_t, capacity> refs_;
};

// What a walk hands occurrences to when its caller only counts them: each
// output record adds its ids, read where the walk stands.
struct found_count {
    std::size_t n = 0;
    void operator()(std::size_t, int32_t) { ++n; }
};

// Whether the walks over compact states count bits with POPCNT: the CPU
// has it, and tests do not force the portable count.
bool popcnt_usable() noexcept;

class compact_automaton {
public:
    // Copies `t`, which must have been through create_automaton, to walk
    // texts not known yet: with the table and prefilter choose_walk(
    // t.node_count(), any_text, options) gives.
    explicit compact_automaton(const trie& t, const build_options& options = {});
    // The same with the table and prefilter of `choice` (choose_walk's for
    // one text).
    compact_automaton(const trie& t, const walk_choice& choice);
    // Moving keeps the arrays where they are; the walks read them through
    // spans. The automaton moved from is left empty: it walks finding
    // nothing, and may be assigned to or destroyed.
    compact_automaton(compact_automaton&& other) noexcept;
    compact_automaton& operator=(compact_automaton&& other) noexcept;
    compact_automaton(const compact_automaton&) = delete;
    compact_automaton& operator=(const compact_automaton&) = delete;
    ~compact_automaton() = default;

    // The prefilter the walks use (kind none: they step every byte).
    const detail::prefilter& filter() const { return filter_; }
    // Whether the walks step over a completed table.
    bool has_table() const { return !table_.empty(); }
    // Whether text bytes A-Z step as a-z (build_options::ascii_case_insensitive).
    bool ascii_case_insensitive() const { return fold_case_; }
    // Whether texts are walked through their Unicode case folding
    // (build_options::unicode_case_insensitive; case_fold.hpp).
    bool unicode_case_insensitive() const { return unicode_fold_; }
    // Whether occurrences count only between non-word bytes (build_options::whole_words).
    bool whole_words() const { return whole_words_; }
    // Whether some pattern holds byte `b` (folding ASCII case, as A-Z are a-z).
    bool holds_byte(unsigned char b) const { return class_of_[b] != other_; }
    // Whether walk.hpp picks the leftmost-longest occurrences from the walk's.
    bool leftmost_longest() const { return longest_; }
    // Whether the empty pattern is one of the patterns.
    bool finds_empty() const { return !states_.empty() && states_[0].output != none; }

    // As for_each_match over the trie it was copied from.
    template <class on_match_fn>
    void for_each_match(std::string_view text, on_match_fn&& on_match) const {
        for_each_match_between(text, 0, text.size(), on_match);
    }

    // The same calls for the occurrences that end in (from, to] only (and at
    // 0 when `from` is 0), in the same order. The walk starts at the root
    // max_depth() bytes before `from`: no occurrence, and no state, reaches
    // further back, so it stands at `from` as the walk from the start would.
    // With whole_words(), the characters around an occurrence are read too:
    // `text` must hold word_lead_in bytes more before the walk's lead-in and
    // go on word_lead_out bytes past `to` where the text does (its end is
    // taken as the text's).
    template <class on_match_fn>
    void for_each_match_between(std::string_view text, std::size_t from, std::size_t to, on_match_fn&& on_match) const {
        using fn_type = std::remove_reference_t<on_match_fn>;
        struct context {
            const compact_automaton& a;
            fn_type& fn;
        } to_caller{*this, on_match};
        found_batch batch(
            [](void* c, const std::size_t* ends, const uint32_t* refs, std::size_t n) {
                const context& to = *static_cast<const context*>(c);
                for (std::size_t i = 0; i < n; ++i) {
                    if ((refs[i] & found_batch::single) != 0) {
                        to.fn(ends[i], static_cast<int32_t>(refs[i] & ~found_batch::single));
                    } else {
                        to.a.report(refs[i], ends[i], to.fn);
                    }
                }
            },
            &to_caller);
        walk_batched(text, from, to, batch);
        batch.flush();
    }
    // The same into a batch (flushed as it fills, not at the end): the one
    // walk every call above goes through (compiled in src/compact_walk.cpp).
    void walk_batched(std::string_view text, std::size_t from, std::size_t to, found_batch& out) const;
    // The number of calls for_each_match_between(text, from, to, fn) makes,
    // counted as the walk goes (the same walk, compiled for counting).
    std::size_t count_between(std::string_view text, std::size_t from, std::size_t to) const;
    // The start of each line of `text` that holds an occurrence, ascending,
    // appended to `starts`. `text` is whole lines from its first byte and no
    // pattern holds a line feed, so the walk stands at the root at each
    // line's start: it goes on from the next line as soon as a line's first
    // occurrence is found, instead of walking the rest of the line
    // (compiled in src/line_skip.cpp). Not for a text that Unicode folding
    // changes, nor for whole words with the empty pattern (which occurs only
    // between non-word characters): walk.hpp's lines_holding_occurrences
    // takes those.
    void lines_holding(std::string_view text, std::vector<std::size_t>& starts) const;

    // The length of the longest pattern.
    std::size_t max_depth() const { return max_depth_; }
    // The most bytes of a text an occurrence spans: max_depth(), or when
    // folding by Unicode, three times that (a folded character may be
    // written in up to three times its bytes).
    std::size_t max_text_length() const { return unicode_fold_ ? folded_span_factor * max_depth_ : max_depth_; }

    // The number of states (the root included) and of patterns.
    std::size_t state_count() const { return states_.size(); }
    std::size_t pattern_count() const { return ids_.size(); }

    // By id: the length of each pattern (the depth of the state it ends at).
    const std::vector<uint32_t>& pattern_lengths() const { return lengths_; }
    // Each pattern's bytes, by id, as the states spell them: a-z for A-Z
    // when folding case (the automaton keeps no other trace of them).
    std::vector<std::string> pattern_bytes() const;

private:
    friend compact_automaton build_direct(std::span<const std::string_view> patterns, const build_options& options);
    friend std::size_t saved_size(const compact_automaton& a);
    friend void save_bytes(const compact_automaton& a, std::span<char> out);
    friend compact_automaton load_bytes_in_place(std::string_view bytes, std::shared_ptr<const void> keep,
                                                 const build_options& options);
    friend class detail::direct_builder;
    friend class detail::saved_reader;

    compact_automaton() = default;

    // Building built_ breadth first, for the copy and the direct builder.
    // Makes state c, the child of s by letter k, with the given letters and
    // first child (to be set when c is reached), its failure state and, for
    // now, its failure state's output chain. Every state shallower than c
    // must be complete.
    void make_child(uint32_t s, uint32_t k, uint32_t c, uint32_t letters, uint32_t first_child);
    // The ids from ids_begin to the end of built_.ids end at state s: its
    // own record, ahead of its chain.
    void add_record(uint32_t s, uint32_t ids_begin);
    void copy_ids(uint32_t s, const std::vector<int32_t>& ids);

    // Once the arrays are complete (built_, or saved bytes the spans read):
    // points the spans at built_ if they read no saved bytes, sets max_depth_
    // (the depth of the last state), and makes what `choice` asks for (the
    // table, the prefilter and the depths it needs).
    void finish(std::size_t max_depth, const walk_choice& choice);
    void measure_patterns();  // fills lengths_

    static constexpr uint32_t none = UINT32_MAX;

    struct state {
        uint32_t letters;      // bit k set: a child for class k (wide: see wide_count); ends_pattern: ids end here
        uint32_t first_child;  // state number of the child with the lowest letter
        uint32_t fail;         // failure state (the root's is the root)
        uint32_t output;       // first output record on this state's chain, or none
    };
    struct output_record {
        uint32_t ids_begin, ids_end;  // range of ids_ ending at this node
        uint32_t next;                // record of the node's output_link, or none
    };

    // Inlined into every walk: called per byte that ends an occurrence, it
    // is what dense texts spend their time in.
    template <class on_match_fn>
    [[gnu::always_inline]] void report(uint32_t record, std::size_t end, on_match_fn& on_match) const {
        if constexpr (std::is_same_v<on_match_fn, found_batch>) {
            if (record != none) {
                // Its ids are read on the caller's side, a batch later: the
                // record is fetched now, while the walk goes on.
                __builtin_prefetch(&outputs_[record]);
                on_match.put_record(end, record);
            }
            return;
        }
        if constexpr (std::is_same_v<on_match_fn, found_count>) {
            for (; record != none; record = outputs_[record].next) {
                on_match.n += outputs_[record].ids_end - outputs_[record].ids_begin;
            }
            return;
        }
        for (; record != none; record = outputs_[record].next) {
            for (uint32_t i = outputs_[record].ids_begin; i < outputs_[record].ids_end; ++i) on_match(end, ids_[i]);
        }
    }

    static constexpr uint32_t has_output = 1U << 31U;
    static constexpr uint32_t ends_pattern = 1U << 31U;  // in state::letters
    static constexpr std::size_t prefix_limit = 256;     // more distinct prefixes: no prefilter
    static constexpr std::size_t shorter_limit = 64;     // head hashes: patterns shorter than the heads, at most
    static constexpr std::size_t room_floor = std::size_t{64} << 10U;  // head hashes: bitmap bytes allowed at least
    static constexpr uint32_t letter_classes = 26;  // the letters' alphabet: a-z
    static constexpr uint32_t most_classes = 31;    // bits of state::letters below ends_pattern
    static constexpr uint32_t all_classes = 256;    // a wide alphabet: every byte may be a class
    // A wide state's letters: bits 0-8 the number of children, bits 9-16
    // and 17-24 the classes of the first two (when it has them), then 0.
    static constexpr uint32_t wide_count = 0x1FFU;
    static constexpr uint32_t inline_labels = 2;
    static constexpr uint32_t label_shift(uint32_t j) { return 9U + 8U * j; }
    static constexpr uint32_t letter_columns = letter_classes + 1;
    static constexpr uint32_t class_columns = most_classes + 1;

    // The class map of `classes` classes: the letters a-z (26, the trie's
    // alphabet) or the distinct bytes of the patterns in ascending order;
    // every other byte is in class `classes`. With `fold_case`, A-Z are in
    // the classes of a-z (folded_map); a map given so, as saved, is taken
    // as it is.
    static constexpr std::array<uint8_t, 256> letters_map() {
        std::array<uint8_t, 256> map{};
        for (unsigned b = 0; b < 256; ++b) {
            map[b] = b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a') : static_cast<uint8_t>(letter_classes);
        }
        return map;
    }
    static constexpr std::array<uint8_t, 256> folded_map(std::array<uint8_t, 256> map) {
        for (unsigned b = 'A'; b <= 'Z'; ++b) map[b] = map[b | 0x20U];
        return map;
    }
    void set_alphabet(const std::array<uint8_t, 256>& map, uint32_t classes, bool fold_case);
    void set_fold_case(bool fold_case) { set_alphabet(letters_map(), letter_classes, fold_case); }

    // The number of children of state `s`.
    uint32_t children(std::size_t s) const {
        const uint32_t bits = states_[s].letters & ~ends_pattern;
        return wide_ ? bits & wide_count : detail::count_bits<false>(bits);
    }
    // Calls fn(k, c) for each child c of state `s`, by class k ascending.
    template <class fn_type>
    void for_each_child(std::size_t s, fn_type&& fn) const {
        const state& st = states_[s];
        uint32_t c = st.first_child;
        if (wide_) {
            for (const uint32_t end = c + children(s); c < end; ++c) fn(uint32_t{labels_[c]}, c);
            return;
        }
        for (uint32_t bits = st.letters & ~ends_pattern; bits != 0; bits &= bits - 1) {
            fn(static_cast<uint32_t>(std::countr_zero(bits)), c++);
        }
    }
    // Calls fn(s, depth) for every state in order. The states of one depth
    // are numbered consecutively, and the children of one level's states
    // make up the next level.
    template <class fn_type>
    void for_each_depth(fn_type&& fn) const {
        uint32_t depth = 0;
        std::size_t level_end = 1;  // one past the last state of this depth
        std::size_t numbered = 1;   // states numbered as someone's child, the root included
        for (std::size_t s = 0; s < states_.size(); ++s) {
            if (s == level_end) {
                ++depth;
                level_end = numbered;
            }
            numbered += children(s);
            fn(s, depth);
        }
    }

    // Fills table_ from states_.
    void complete_transitions();

    // By class, the pattern byte it stands for (in lower case when folding).
    std::array<char, all_classes> class_bytes() const;
    // Depth first over the states down to `longest` bytes deep, with the
    // bytes that lead to each (compact.cpp).
    template <class visit_fn>
    void for_each_path(std::size_t longest, visit_fn&& visit) const;
    // The first prefilter::max_prefix bytes of every pattern (once per
    // distinct prefix), or nothing when there are more than `limit`.
    std::vector<std::string> pattern_prefixes(std::size_t limit) const;
    // The first `length` bytes of every pattern at least that long, once
    // per distinct one, one after another.
    std::string pattern_heads(std::size_t length) const;
    // The patterns shorter than `length`, or nothing when there are more
    // than `limit` (the bool says which).
    std::pair<std::vector<std::string>, bool> patterns_shorter_than(std::size_t length, std::size_t limit) const;
    // Sets filter_ for the patterns, as forced() or the measured rules say.
    void choose_prefilter(bool fold_case);
    // The bytes the walks read, but the prefilter's own.
    std::size_t automaton_bytes() const;

    // The state after letter k (0-25) from state s of `states`, along
    // failure states; the walk over the states, and the builders (whose
    // states from s down its failure chain must be complete), step with it.
    // `popcnt`: count bits with the instruction (see count_bits).
    template <bool popcnt>
    static uint32_t step_along(std::span<const state> states, uint32_t s, uint32_t k);
    // The same over a wide alphabet's states and classes (`labels`).
    [[gnu::always_inline]] static uint32_t child_of(const state& st, std::span<const uint8_t> labels, uint32_t k);  // or none
    static uint32_t step_wide(std::span<const state> states, std::span<const uint8_t> labels, uint32_t s, uint32_t k);
    // step_along or step_wide, with the bit count this CPU does best.
    uint32_t step_along_built(uint32_t s, uint32_t k) const {
        if (wide_) return step_wide(built_.states, built_.labels, s, k);
        return popcnt_ ? step_along<true>(built_.states, s, k) : step_along<false>(built_.states, s, k);
    }

    // How each walk steps: over the completed table (a state is a table
    // entry: its number, with has_output set where it has output) or over
    // the states (a state is its number). Both give the state's number, its
    // first output record (or none), and the state after a byte.
    // Each byte is first mapped to its class (class_of_).
    // The table has a constant number of columns where it can, so finding
    // a row costs no multiply in the loop: 27 for the letters' alphabet, 32
    // (every class, then the other bytes) for up to 31 classes; a wide
    // alphabet's (columns 0) has one per class and one more.
    template <uint32_t columns>
    struct table_steps {
        const compact_automaton& a;
        uint32_t next(uint32_t s, char c) const {
            const uint32_t column = a.class_of_[static_cast<unsigned char>(c)];
            const std::size_t width = columns != 0 ? columns : a.columns_;
            return a.table_[static_cast<std::size_t>(s & ~has_output) * width + column];
        }
        static uint32_t number(uint32_t s) { return s & ~has_output; }
        uint32_t output(uint32_t s) const { return (s & has_output) != 0 ? a.states_[s & ~has_output].output : none; }
    };
    // The states' steps are inlined into the walk whatever the unit's size:
    // a call per byte cost the wide walk 1.14× once its unit grew.
    template <bool popcnt>
    struct state_steps {
        const compact_automaton& a;
        [[gnu::always_inline]] uint32_t next(uint32_t s, char c) const;
        static uint32_t number(uint32_t s) { return s; }
        uint32_t output(uint32_t s) const { return a.states_[s].output; }
    };
    struct wide_steps {
        const compact_automaton& a;
        [[gnu::always_inline]] uint32_t next(uint32_t s, char c) const;
        static uint32_t number(uint32_t s) { return s; }
        uint32_t output(uint32_t s) const { return a.states_[s].output; }
    };

    // lines_holding's walk over the steps `by`.
    template <class steps>
    void lines_holding_by(const steps& by, std::string_view text, std::vector<std::size_t>& starts) const;
    // Whether an id of `record`'s chain, ending at `end`, stands as a whole word in `text`.
    bool whole_word_at(uint32_t record, std::string_view text, std::size_t end) const;

    // for_each_match_between's walk, its word check included.
    template <class on_match_fn>
    void walk_words_or_not(std::string_view text, std::size_t from, std::size_t to, on_match_fn& on_match) const;
    // The same over all of `text`, without the word check.
    template <class on_match_fn>
    void walk_range(std::string_view text, std::size_t from, on_match_fn&& on_match) const;
    // Walks text[from, to) from state `s`, reporting each occurrence, and
    // returns the state it ends in.
    template <class steps, class on_match_fn>
    uint32_t walk_plain(const steps& by, std::string_view text, std::size_t from, std::size_t to, uint32_t s,
                        on_match_fn& on_match) const;
    // Walks text[start, end) with the prefilter, from the root, reporting
    // what ends after `from`.
    template <class steps, class on_match_fn>
    void walk_filtered(const steps& by, std::string_view text, std::size_t start, std::size_t from,
                       on_match_fn& on_match) const;
    // Walks text[from, to) from state `s` as `lanes` interleaved walks.
    template <std::size_t lanes, class steps, class on_match_fn>
    void walk_lanes(const steps& by, std::string_view text, std::size_t from, std::size_t to, uint32_t s,
                    on_match_fn& on_match) const;
    // Walks in one loop. Four measured 0.89x to 0.94x of two on random, but
    // at times took english on two cores 1.4 times the CPU time; so two.
    static constexpr std::size_t interleave_lanes = 2;
    static constexpr std::size_t interleave_waiting = std::size_t{1} << 14U;  // occurrences held back at most
    // Walks text[start, to) from the root, reporting what ends after `from`.
    template <class steps, class on_match_fn>
    void walk_between(const steps& by, std::string_view text, std::size_t start, std::size_t from, std::size_t to,
                      on_match_fn& on_match) const;

    template <class element>
    using array = std::vector<element, detail::huge_page_allocator<element>>;

    // The arrays the walks read: the built ones, or saved bytes read in place.
    std::span<const state> states_;           // by breadth-first number
    std::span<const output_record> outputs_;  // one per node that ends a pattern
    std::span<const int32_t> ids_;            // pattern ids, grouped by node
    std::span<const uint8_t> labels_;         // wide: by state, the class on the edge into it
    // The arrays as a builder fills them; empty when the spans read saved bytes.
    struct built_arrays {
        array<state> states;
        array<output_record> outputs;
        array<int32_t> ids;
        array<uint8_t> labels;
    } built_;
    // Wide, without the table: the first shallow_states_ states (the
    // shallowest: breadth-first order), each a row of the state after
    // every class, failures followed, as the table has them. At most 4
    // bytes a state (at least 64 KiB) and 1 MiB: on prose and a dictionary
    // of 172 classes, 1 MiB walked 1.11x the time of the same over a-z
    // (one core, medians of 7), 256 and 512 KiB 1.18x, 2 MiB 1.14x.
    std::vector<uint32_t> shallow_;
    std::size_t shallow_states_ = 0;
    static constexpr std::size_t shallow_bytes = std::size_t{1} << 20U;
    void complete_shallow();
    std::shared_ptr<const void> saved_;  // holds the saved bytes the spans read, if they do
    array<uint32_t> table_;              // state * columns + column: next state | has_output; may be empty
    detail::prefilter filter_;            // for the walk at the root; may be none
    std::vector<uint32_t> level_ends_;    // with a prefilter: by depth, one past its last state
    std::vector<uint32_t> lengths_;       // by id: the pattern's length
    std::size_t max_depth_ = 0;           // depth of the deepest state
    std::size_t interleave_from_ = 0;     // forced interleave_bytes, for tests (0: the usual rule)
    bool popcnt_ = detail::popcnt_usable();  // the walk over the states counts bits with POPCNT
    // By byte: its class (A-Z as a-z when folding case: the one place case
    // is folded in a walk), or other_.
    std::array<uint8_t, 256> class_of_ = letters_map();
    uint32_t other_ = letter_classes;     // the class of every byte no pattern holds
    uint32_t columns_ = letter_columns;   // of the table: letter_columns or class_columns
    bool fold_case_ = false;              // A-Z are in the classes of a-z
    bool unicode_fold_ = false;           // texts are walked through their case folding
    bool letters_ = true;                 // the classes are the letters a-z
    bool wide_ = false;                   // more than most_classes classes: children by count and labels_
    bool whole_words_ = false;            // build_options::whole_words
    bool longest_ = false;                // match_kind::leftmost_longest
};

// Whether text[start, end) stands as a whole word: the character before
// it and the one at its end (read as UTF-8: unicode.hpp) are no word
// characters, or lie outside the text.
inline bool between_words(std::string_view text, std::size_t start, std::size_t end) {
    return (start == 0 || !word_character_at(text, start - 1)) && (end == text.size() || !word_character_at(text, end));
}

template <class on_match_fn>
void compact_automaton::walk_words_or_not(std::string_view text, std::size_t from, std::size_t to,
                                          on_match_fn& on_match) const {
    if (states_.empty()) return;
    if (whole_words_) {
        // An occurrence that ends after `from` starts at or after from + 1 -
        // max_depth, so the character before it lies in the walk's lead-in
        // and the word_lead_in bytes before it.
        auto whole = [&on_match, text, this](std::size_t end, int32_t id) {
            if (between_words(text, end - lengths_[static_cast<std::size_t>(id)], end)) on_match(end, id);
        };
        walk_range(text.substr(0, to), from, whole);
    } else {
        walk_range(text.substr(0, to), from, on_match);
    }
}

template <class on_match_fn>
void compact_automaton::walk_range(std::string_view text, std::size_t from, on_match_fn&& on_match) const {
    const std::size_t to = text.size();
    if (from == 0) report(states_[0].output, 0, on_match);
    const std::size_t start = from - std::min(from, max_depth_);
    if (!table_.empty() && letters_) {
        walk_between(table_steps<letter_columns>{*this}, text, start, from, to, on_match);
    } else if (!table_.empty()) {
        if (wide_) {
            walk_between(table_steps<0>{*this}, text, start, from, to, on_match);
        } else {
            walk_between(table_steps<class_columns>{*this}, text, start, from, to, on_match);
        }
    } else if (wide_) {
        walk_between(wide_steps{*this}, text, start, from, to, on_match);
    } else if (popcnt_) {
        walk_between(state_steps<true>{*this}, text, start, from, to, on_match);
    } else {
        walk_between(state_steps<false>{*this}, text, start, from, to, on_match);
    }
}

template <class steps, class on_match_fn>
void compact_automaton::walk_between(const steps& by, std::string_view text, std::size_t start, std::size_t from,
                                     std::size_t to, on_match_fn& on_match) const {
    if (filter_.kind() == prefilter_kind::none) {
        auto nothing = [](std::size_t, int32_t) {};
        const uint32_t s = walk_plain(by, text, start, from, 0, nothing);
        if (detail::interleaves(to - from, !table_.empty(), states_.size(), interleave_from_)) {
            walk_lanes<interleave_lanes>(by, text, from, to, s, on_match);
            return;
        }
        (void)walk_plain(by, text, from, to, s, on_match);
        return;
    }
    walk_filtered(by, text, start, from, on_match);
}

// Several walks in one loop, over equal parts of [from, to), so that the
// cache misses of each overlap those of the others. The later parts'
// occurrences wait in lists until those before them are out; when they
// are many (a text dense with occurrences, whose walk the writing of lines
// bounds anyway), each part goes on alone.
template <std::size_t lanes, class steps, class on_match_fn>
void compact_automaton::walk_lanes(const steps& by, std::string_view text, std::size_t from, std::size_t to,
                                   uint32_t s, on_match_fn& on_match) const {
    const std::size_t part = (to - from) / lanes;
    auto nothing = [](std::size_t, int32_t) {};
    std::array<std::size_t, lanes> begin{};
    std::array<uint32_t, lanes> at{};
    for (std::size_t l = 0; l < lanes; ++l) {
        begin[l] = from + l * part;
        // Each later walk starts at the root max_depth() bytes before its
        // part, reaching back past `from` where the part is shorter than
        // that: the text before `from` is at hand, and an occurrence in
        // progress at the part may have begun there.
        at[l] = l == 0 ? s : walk_plain(by, text, begin[l] - std::min(begin[l], max_depth_), begin[l], 0, nothing);
    }
    // The later parts' occurrences. Each thread keeps the lists' room (at
    // most interleave_waiting entries and a chain, about 256 KiB) from one
    // range to the next: a busy text's short stretches regrew them for
    // every stretch (english on two cores: 0.94x with the room kept).
    auto& later = per_thread<std::array<std::vector<std::pair<std::size_t, int32_t>>, lanes>, later_tag>();
    for (auto& list : later) list.clear();
    std::size_t waiting = 0;
    std::size_t k = 0;
    for (; k < part && waiting < interleave_waiting; ++k) {
        for (std::size_t l = 0; l < lanes; ++l) at[l] = by.next(at[l], text[begin[l] + k]);
        if (const uint32_t out = by.output(at[0]); out != none) report(out, begin[0] + k + 1, on_match);
        for (std::size_t l = 1; l < lanes; ++l) {
            if (const uint32_t out = by.output(at[l]); out != none) {
                if constexpr (std::is_same_v<on_match_fn, found_count>) {  // a count needs no order
                    report(out, begin[l] + k + 1, on_match);
                    continue;
                }
                auto keep = [&later, &waiting, l](std::size_t end, int32_t id) {
                    later[l].emplace_back(end, id);
                    ++waiting;
                };
                report(out, begin[l] + k + 1, keep);
            }
        }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        for (const auto& [end, id] : later[l]) on_match(end, id);
        (void)walk_plain(by, text, begin[l] + k, l + 1 < lanes ? begin[l + 1] : to, at[l], on_match);
    }
}

// The hot loop: one transition per byte.
template <class steps, class on_match_fn>
uint32_t compact_automaton::walk_plain(const steps& by, std::string_view text, std::size_t from, std::size_t to,
                                       uint32_t s, on_match_fn& on_match) const {
    for (std::size_t i = from; i < to; ++i) {
        s = by.next(s, text[i]);
        const uint32_t out = by.output(s);
        if (out != none) report(out, i + 1, on_match);
    }
    return s;
}

// The same with a prefilter: whenever the walk stands at the root it jumps
// to the next position where a pattern may start (nothing is in progress at
// the root, so no occurrence is skipped), and off the root it goes back to
// the root as soon as no occurrence in progress can have started at a
// marked position. Where the prefilter pauses, the plain loop steps.
template <class steps, class on_match_fn>
void compact_automaton::walk_filtered(const steps& by, std::string_view text, std::size_t start, std::size_t from,
                                      on_match_fn& on_match) const {
    detail::prefilter_cursor cursor(filter_, text, level_ends_);
    const std::size_t n = text.size();
    uint32_t s = 0;  // the root has no output here: an empty pattern allows no prefilter
    std::size_t i = start;
    auto nothing = [](std::size_t, int32_t) {};
    while (i < n) {
        if (i < cursor.paused_until()) {
            const std::size_t to = std::min(cursor.paused_until(), n);
            const std::size_t lead_end = std::clamp(from, i, to);
            s = walk_plain(by, text, i, lead_end, s, nothing);
            s = walk_plain(by, text, lead_end, to, s, on_match);
            i = to;
            continue;
        }
        if (s == 0 && ((i = cursor.next_start(i)) == n || i < cursor.paused_until())) continue;
        s = by.next(s, text[i]);
        const uint32_t out = by.output(s);
        if (out != none && i >= from) report(out, i + 1, on_match);
        if (s != 0 && cursor.may_reset(i, steps::number(s))) s = 0;
        ++i;
    }
}

template <bool popcnt>
inline uint32_t compact_automaton::step_along(std::span<const state> states, uint32_t s, uint32_t k) {
    // A child is a bit test and a population count; failing at the root
    // stays at the root.
    const uint32_t bit = 1U << k;
    for (;;) {
        const state& st = states[s];
        if ((st.letters & bit) != 0) return st.first_child + detail::count_bits<popcnt>(st.letters & (bit - 1));
        if (s == 0) return 0;
        s = st.fail;
    }
}

// A wide alphabet's child is found among its siblings' classes: those of
// the first two in the state itself, then a short list read in order or a
// long one halved (the shallowest states have rows instead).
inline uint32_t compact_automaton::child_of(const state& st, std::span<const uint8_t> labels, uint32_t k) {
    const uint32_t n = st.letters & wide_count;
    if (n <= inline_labels) {
        if (n >= 1 && (st.letters >> label_shift(0) & 0xFFU) == k) return st.first_child;
        if (n == 2 && (st.letters >> label_shift(1) & 0xFFU) == k) return st.first_child + 1;
        return none;
    }
    const uint8_t* const first = labels.data() + st.first_child;
    const uint8_t* const last = first + n;
    const uint8_t* at = first;
    if (n <= 8) {
        while (at != last && *at < k) ++at;
    } else {
        at = std::lower_bound(first, last, static_cast<uint8_t>(k));
    }
    return at != last && *at == k ? st.first_child + static_cast<uint32_t>(at - first) : none;
}

inline uint32_t compact_automaton::step_wide(std::span<const state> states, std::span<const uint8_t> labels,
                                             uint32_t s, uint32_t k) {
    for (;;) {
        if (const uint32_t c = child_of(states[s], labels, k); c != none) return c;
        if (s == 0) return 0;
        s = states[s].fail;
    }
}

inline uint32_t compact_automaton::wide_steps::next(uint32_t s, char c) const {
    const uint32_t k = a.class_of_[static_cast<unsigned char>(c)];
    if (k >= a.other_) return 0;
    // Every failure chain ends in the shallow states, whose rows answer at
    // once: most steps start there, and most chains soon reach them.
    for (; s >= a.shallow_states_; s = a.states_[s].fail) {
        if (const uint32_t child = child_of(a.states_[s], a.labels_, k); child != none) return child;
    }
    return a.shallow_[static_cast<std::size_t>(s) * a.other_ + k];
}

template <bool popcnt>
inline uint32_t compact_automaton::state_steps<popcnt>::next(uint32_t s, char c) const {
    const uint32_t k = a.class_of_[static_cast<unsigned char>(c)];
    return k < a.other_ ? step_along<popcnt>(a.states_, s, k) : 0;
}

}  // namespace acmatch::detail
