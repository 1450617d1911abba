// The match walk against hand-checked tables and against the naive matcher.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/naive.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

// The three walks: over the trie's pointers, over the compact copy, and over
// the compact copy's completed table.
enum class walker { pointers, compact, table };
const walker all_walkers[] = {walker::pointers, walker::compact, walker::table};
const char* const walker_names[] = {"pointers", "compact", "table"};

std::vector<occurrence> walk(const std::vector<std::string>& patterns, std::string_view text,
                             walker how = walker::pointers) {
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    std::vector<occurrence> found;
    const auto collect = [&](std::size_t end, int32_t id) { found.emplace_back(end, id); };
    if (how == walker::pointers) {
        for_each_match(t, text, collect);
    } else {
        compact_automaton(t, build_options{.table = how == walker::table}).for_each_match(text, collect);
    }
    return found;
}

struct match_case {
    std::string name;
    std::vector<std::string> patterns;
    std::string text;
    std::vector<occurrence> expected;
};

const std::vector<match_case> match_cases = {
    {"ushers", {"he", "she"}, "ushers", {{4, 1}, {4, 0}}},
    {"he she his hers", {"he", "she", "his", "hers"}, "ushers", {{4, 1}, {4, 0}, {6, 3}}},
    {"overlapping runs of a", {"a", "aa", "aaa"}, "aaaa",
     {{1, 0}, {2, 1}, {2, 0}, {3, 2}, {3, 1}, {3, 0}, {4, 2}, {4, 1}, {4, 0}}},
    {"output through a node that ends nothing", {"c", "bcd", "abc"}, "abcd", {{3, 2}, {3, 0}, {4, 1}}},
    {"duplicate patterns report both ids", {"ab", "b", "ab"}, "xab", {{3, 0}, {3, 2}, {3, 1}}},
    {"bytes outside a-z reset the walk", {"ab"}, std::string("a\0b aAb ab\xff", 11), {{10, 0}}},
    {"no occurrence", {"xyz"}, "xyxy", {}},
    {"empty text", {"a"}, "", {}},
    {"empty patterns match at every position after longer ones", {"", "a", ""}, "ab",
     {{0, 0}, {0, 2}, {1, 1}, {1, 0}, {1, 2}, {2, 0}, {2, 2}}},
    {"empty pattern after a byte outside a-z", {""}, "-", {{0, 0}, {1, 0}}},
};

TEST(match, reports_every_occurrence_in_order) {
    for (const auto& c : match_cases) {
        for (const walker how : all_walkers) {
            EXPECT_EQ(walk(c.patterns, c.text, how), c.expected)
                << c.name << " (" << walker_names[static_cast<int>(how)] << "): " << describe(c.patterns, c.text);
        }
        EXPECT_EQ(naive_matches(c.patterns, c.text), c.expected) << "reference disagrees: " << c.name;
    }
}

TEST(match, find_all_agrees_whichever_walk_it_picks) {
    // A short text keeps the pointers, a longer one takes the compact copy
    // with or without its table.
    const std::vector<std::string> patterns = {"ab", "b", "bab"};
    for (const std::size_t length : {3, 30, 300}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "abx"[i % 3 == 2 ? 2 : i % 2];
        trie t;
        for (const auto& p : patterns) t.insert(p);
        t.create_automaton();
        std::vector<occurrence> found;
        find_all(t, text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
        EXPECT_EQ(found, naive_matches(patterns, text)) << length;
    }
}

TEST(match, nothing_inserted_matches_nothing) {
    trie t;
    t.create_automaton();
    int calls = 0;
    for_each_match(t, "abc", [&](std::size_t, int32_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(match, refuses_a_trie_without_links) {
    trie t;
    t.insert("a");
    EXPECT_THROW(for_each_match(t, "a", [](std::size_t, int32_t) {}), std::logic_error);
}

// Regressions: three misuses of the library that crashed or hung. A
// moved-from automaton kept a prefilter whose depths had moved on, and its
// spans read the new owner's arrays; an insert after the links were set
// made a node without links; a piece size of 0 never advanced.
TEST(misuse, a_moved_from_automaton_walks_finding_nothing) {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    test_support::forced_choices rare;
    rare.prefilter = prefilter_kind::rare_bytes;
    const test_support::forcing scope(rare);
    compact_automaton a(t);
    ASSERT_NE(a.filter().kind(), prefilter_kind::none);
    compact_automaton b(std::move(a));
    compact_automaton c(t);
    c = std::move(b);
    const std::string text = "ushers and his hers";
    for (const compact_automaton* moved : {&a, &b}) {  // NOLINT(bugprone-use-after-move): the moved-from state is the point
        int calls = 0;
        moved->for_each_match(text, [&](std::size_t, int32_t) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(moved->state_count(), 0U);
        EXPECT_EQ(moved->filter().kind(), prefilter_kind::none);
    }
    std::vector<occurrence> found;
    c.for_each_match(text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    EXPECT_EQ(found, naive_matches(patterns, text));
}

TEST(misuse, insert_after_create_automaton_throws_and_changes_nothing) {
    trie t;
    t.insert("ab");
    t.create_automaton();
    const std::size_t nodes = t.node_count();
    EXPECT_THROW(t.insert("abc"), std::logic_error);
    EXPECT_EQ(t.node_count(), nodes);
    EXPECT_EQ(t.pattern_count, 1);
    std::vector<occurrence> found;
    for_each_match(t, "abc", [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    EXPECT_EQ(found, (std::vector<occurrence>{{2, 0}}));
}

TEST(misuse, a_piece_size_of_zero_is_refused) {
    trie t;
    t.insert("a");
    t.create_automaton();
    const compact_automaton a(t);
    const std::string text = "aaa";
    auto read = [&](std::size_t begin, std::size_t end) { return std::string_view(text).substr(begin, end - begin); };
    EXPECT_THROW(for_each_match_in_pieces(a, 0, text.size(), text.size(), read, [](std::size_t, std::size_t, int32_t) {}, 0),
                 std::invalid_argument);
}

// Sets the storage of the tries made in its scope.
struct storage_scope {
    explicit storage_scope(node_storage storage) { test_support::set_node_storage(storage); }
    ~storage_scope() { test_support::set_node_storage(node_storage::pooled); }
    storage_scope(const storage_scope&) = delete;
    storage_scope& operator=(const storage_scope&) = delete;
};

// Small alphabets make occurrences overlap densely and failure chains long.
// Every other round builds with one operator new per node, as the
// benchmarks' baseline does, so that storage numbers nodes the same way.
TEST(match, agrees_with_the_naive_matcher_on_random_inputs) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 3000; ++round) {
        const storage_scope storage(round % 2 == 0 ? node_storage::pooled : node_storage::one_by_one);
        const int letters = 1 + static_cast<int>(rng() % 4);
        auto word = [&](std::size_t max_length) {
            std::string s(rng() % (max_length + 1), 'a');
            for (char& ch : s) ch = static_cast<char>('a' + rng() % static_cast<unsigned>(letters));
            return s;
        };
        std::vector<std::string> patterns(1 + rng() % 12);
        for (auto& p : patterns) p = word(6);
        std::string text = word(60);
        if (round % 5 == 0 && !text.empty()) text[rng() % text.size()] = '#';
        if (round % 7 == 0) patterns.emplace_back();  // an empty pattern puts an id at the root
        const auto expected = naive_matches(patterns, text);
        for (const walker how : all_walkers) {
            ASSERT_EQ(walk(patterns, text, how), expected)
                << walker_names[static_cast<int>(how)] << (round % 2 == 0 ? "" : " (one block per node)") << ": "
                << describe(patterns, text);
        }
    }
}

// The walks that go over parts of the text in one loop (over a big
// automaton's states, and over any table) against the pointer walk: with
// few occurrences, and with so many that the later parts' wait in full
// lists.
TEST(match, the_interleaved_walks_agree_with_the_pointers) {
    std::mt19937 rng(77);
    std::vector<std::string> patterns = {"a", "b", "ab", "bab"};
    for (int i = 0; i < 30'300; ++i) {  // the last 300 over a and b only: deep states in the second text
        std::string p(4 + rng() % 5, 'a');
        for (char& c : p) c = static_cast<char>('a' + rng() % (i < 30'000 ? 26 : 2));
        patterns.push_back(p);
    }
    const std::vector<std::string> small(patterns.begin() + 30'004, patterns.end());  // the a-b words: a table
    for (const std::vector<std::string>* set : {&std::as_const(patterns), &small}) {
        trie t;
        for (const auto& p : *set) t.insert(p);
        t.create_automaton();
        const compact_automaton copy(t, build_options{.prefilter = false, .table = set == &small});
        for (const unsigned letters : {26U, 2U}) {
            std::string text(100'000, 'a');
            for (char& c : text) c = static_cast<char>('a' + rng() % letters);
            std::vector<occurrence> by_pointers;
            std::vector<occurrence> by_copy;
            for_each_match(t, text, [&](std::size_t end, int32_t id) { by_pointers.emplace_back(end, id); });
            copy.for_each_match(text, [&](std::size_t end, int32_t id) { by_copy.emplace_back(end, id); });
            EXPECT_EQ(by_copy, by_pointers) << set->size() << " patterns, " << letters << " letters";
            EXPECT_EQ(copy.count_between(text, 0, text.size()), by_pointers.size()) << "count";
            if (letters == 2) {
                EXPECT_GT(by_copy.size(), set == &small ? 2'000U : 100'000U);
            }
        }
    }
}

// Regression: the later interleaved walks started at the root no further
// back than `from`, so over a range whose parts are shorter than the
// longest pattern they missed an occurrence that began before `from` and
// ended in a later part.
TEST(match, an_interleaved_walk_between_sees_occurrences_begun_before_from) {
    const std::string pattern = "b" + std::string(5'999, 'a');
    const std::vector<std::string> patterns = {pattern, "ab"};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    for (const bool with_table : {true, false}) {
        const compact_automaton copy(t, build_options{.prefilter = false, .table = with_table});
        std::string text(20'000, 'c');
        text.replace(1'500, pattern.size(), pattern);  // ends at 7,500
        text.replace(9'000, 2, "ab");
        const std::size_t from = 2'000;  // inside the long occurrence
        const std::size_t to = 12'000;   // a later part starts at 7,000
        std::vector<occurrence> expected;
        for (const occurrence& o : naive_matches(patterns, text)) {
            if (o.first > from && o.first <= to) expected.push_back(o);
        }
        ASSERT_EQ(expected.size(), 2U);
        std::vector<occurrence> found;
        copy.for_each_match_between(text, from, to,
                                    [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
        EXPECT_EQ(found, expected) << (with_table ? "over the table" : "over the states");
    }
}

// The same over random ranges of 8 to 20 thousand bytes, with patterns of
// up to 9,000 letters over a and b (a table still fits), against the pointer
// walk's occurrences in the range.
TEST(match, interleaved_walks_between_agree_with_the_pointers_on_random_ranges) {
    std::mt19937 rng(1215);
    std::vector<std::string> patterns = {"ab", "ba", "aab"};
    for (const std::size_t length : {9'000U, 400U, 40U}) {
        std::string p(length, 'a');
        for (char& c : p) c = rng() % 8 == 0 ? 'b' : 'a';
        patterns.push_back(p);
    }
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    const compact_automaton copy(t, build_options{.prefilter = false});
    std::string text;
    while (text.size() < 40'000) text += patterns[3 + rng() % 3] + (rng() % 2 == 0 ? "b" : "");
    std::vector<occurrence> all;
    for_each_match(t, text, [&](std::size_t end, int32_t id) { all.emplace_back(end, id); });
    for (int round = 0; round < 40; ++round) {
        const std::size_t from = rng() % 20'000;
        const std::size_t to = from + 8'192 + rng() % 12'000;
        std::vector<occurrence> expected;
        for (const occurrence& o : all) {
            if (o.first > from && o.first <= to) expected.push_back(o);
        }
        std::vector<occurrence> found;
        copy.for_each_match_between(text, from, to,
                                    [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
        ASSERT_EQ(found, expected) << "from " << from << " to " << to;
        ASSERT_EQ(copy.count_between(text, from, to), expected.size()) << "count from " << from << " to " << to;
    }
}

}  // namespace

namespace {

struct choice_row {
    std::string name;
    std::size_t states, text;
    build_options options;
    bool forced_compact;
    walk_choice expected;
};

}  // namespace

// The rows of the design note's table of choices, at their edges. 9,709
// states are the most whose table fits in 1 MiB (27 columns of 4 bytes).
// The ring behind leftmost-longest, fed as the walk feeds it (by end; at
// one end longer first, ids of one length ascending), sparse and dense,
// for depths below, at and past its 64 places a word of bits: each start
// in [from, limit) comes out once, in order, with its longest occurrence
// and the lowest id of that length.
TEST(match, best_per_start_passes_on_the_longest_of_each_start_in_order) {
    std::mt19937 rng(31);
    for (int round = 0; round < 400; ++round) {
        const std::size_t depth = std::vector<std::size_t>{1, 5, 63, 64, 65, 200}[round % 6];
        // Ids 2L and 2L + 1 both have length L: one pattern text twice.
        const uint64_t size = 50 + rng() % 600;
        const uint64_t from = rng() % 40, limit = from + rng() % (size + 2 - from);
        const unsigned density = round % 3 == 0 ? 40 : 3;  // one end in `density` has occurrences
        std::map<uint64_t, std::pair<uint32_t, int32_t>> expected;  // start -> (length, id)
        std::vector<std::tuple<uint64_t, uint64_t, int32_t>> got;
        auto out = [&](uint64_t s, uint64_t e, int32_t id) { got.emplace_back(s, e, id); };
        best_per_start::ring ring;
        {
            best_per_start best(depth, from, limit, ring);
            for (uint64_t end = 0; end <= size; ++end) {
                if (rng() % density != 0) continue;
                std::set<uint32_t, std::greater<>> at_end;
                for (unsigned k = rng() % 4; k > 0; --k) at_end.insert(static_cast<uint32_t>(rng() % (std::min<uint64_t>(depth, end) + 1)));
                for (const uint32_t l : at_end) {
                    for (int32_t id = 2 * static_cast<int32_t>(l); id < 2 * static_cast<int32_t>(l) + 2; ++id) {
                        const uint64_t start = end - l;
                        best.take(start, end, id, out);
                        if (start < from || start >= limit) continue;
                        auto [it, fresh] = expected.try_emplace(start, l, id);
                        if (!fresh && l > it->second.first) it->second = {l, id};
                    }
                }
            }
            best.finish(out);
        }
        std::vector<std::tuple<uint64_t, uint64_t, int32_t>> want;
        for (const auto& [s, best] : expected) want.emplace_back(s, s + best.first, best.second);
        ASSERT_EQ(got, want) << "round " << round << " depth " << depth << " [" << from << ", " << limit << ")";
        for (const uint64_t word : ring.held) ASSERT_EQ(word, 0U) << "round " << round << ": the ring is left holding";
    }
}

TEST(walk_choice, follows_the_table_of_choices) {
    const build_options plain{}, no_table{.prefilter = true, .table = false}, no_prefilter{.prefilter = false};
    const std::vector<choice_row> rows = {
        {"text shorter than the nodes: the trie's pointers", 100, 99, plain, false, {false, false, false}},
        {"text as long as the nodes: compact states", 100, 100, plain, false, {true, false, true}},
        {"text just short of 27 bytes a state: no table", 100, 2'699, plain, false, {true, false, true}},
        {"text of 27 bytes a state: the table", 100, 2'700, plain, false, {true, true, true}},
        {"the largest table that fits", 9'709, 1 << 20, plain, false, {true, true, true}},
        {"one state more: no table", 9'710, 1 << 20, plain, false, {true, false, true}},
        {"texts not known yet: the table where it fits", 9'709, any_text, plain, false, {true, true, true}},
        {"texts not known yet, too big for a table", 70'000, any_text, plain, false, {true, false, true}},
        {"no table asked for", 100, any_text, no_table, false, {true, false, true}},
        {"no prefilter asked for", 100, any_text, no_prefilter, false, {true, true, false}},
        {"forced compact over a short text: the table too", 100, 1, plain, true, {true, true, true}},
        {"forced compact, too big for a table", 9'710, 1, plain, true, {true, false, true}},
    };
    for (const auto& r : rows) {
        test_support::forced_choices forced;
        forced.compact = r.forced_compact;
        const test_support::forcing scope(forced);
        const walk_choice c = choose_walk(r.states, r.text, r.options);
        EXPECT_EQ(c.compact, r.expected.compact) << r.name;
        EXPECT_EQ(c.table, r.expected.table) << r.name;
        EXPECT_EQ(c.prefilter, r.expected.prefilter) << r.name;
    }
    // Two halves at once: ranges of 8 KiB or more, over the table or over
    // 65,536 states or more; a forced length overrides the rule.
    EXPECT_TRUE(detail::interleaves(8'192, true, 10, 0));
    EXPECT_FALSE(detail::interleaves(8'191, true, 10, 0));
    EXPECT_FALSE(detail::interleaves(1 << 20, false, 65'535, 0));
    EXPECT_TRUE(detail::interleaves(8'192, false, 65'536, 0));
    EXPECT_TRUE(detail::interleaves(3, false, 10, 3));
    EXPECT_FALSE(detail::interleaves(2, true, 10, 3));
}

// Every way to build an automaton for texts not known yet makes the table
// choose_walk picks: the copy of a trie, the direct builder and loading.
TEST(walk_choice, every_builder_makes_the_choice) {
    std::mt19937 rng(7);
    for (const std::size_t count : {10U, 3'000U}) {  // under 120 and over 15,000 states
        std::vector<std::string> patterns;
        for (std::size_t i = 0; i < count; ++i) {
            std::string p(6 + rng() % 6, 'a');
            for (char& ch : p) ch = static_cast<char>('a' + rng() % 26);
            patterns.push_back(p);
        }
        trie t;
        for (const auto& p : patterns) t.insert(p);
        t.create_automaton();
        const bool table = choose_walk(t.node_count(), any_text).table;
        EXPECT_EQ(table, count == 10U);
        const compact_automaton copy(t);
        const compact_automaton direct = build_direct(patterns);
        const compact_automaton loaded = load_bytes(save_bytes(direct));
        EXPECT_EQ(copy.has_table(), table) << count;
        EXPECT_EQ(direct.has_table(), table) << count;
        EXPECT_EQ(loaded.has_table(), table) << count;
        EXPECT_FALSE(build_direct(patterns, {.prefilter = true, .table = false}).has_table()) << count;
    }
}
