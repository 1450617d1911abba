// The walk cut into stretches on threads against the naive matcher: the
// stretches' occurrences, put end to end in stretch order, must be exactly
// the single walk's, also where occurrences cross many stretch edges.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

#include <acmatch/match.hpp>
#include "fuzz/naive.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

// With `piece` > 0 the walk reads the text that many bytes at a time (each
// read copied, as a read from a file would be) instead of seeing it whole.
std::vector<occurrence> split_walk(const trie& t, std::string_view text, const walk_options& options,
                                   std::size_t piece = 0) {
    std::mutex lock;
    std::map<std::size_t, std::vector<occurrence>> by_stretch;
    auto visit = [&](std::size_t i, auto&& walk) {
        std::vector<occurrence> found;
        walk([&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(by_stretch.emplace(i, std::move(found)).second) << "stretch " << i << " visited twice";
    };
    if (piece == 0) {
        find_all_split(t, text, visit, options);
    } else {
        const auto copy = compact_copy_for(t, text);
        const auto between = [&](std::size_t from, std::size_t to, auto&& fn) {
            std::string buffer;
            const auto read = [&](std::size_t begin, std::size_t end) {
                EXPECT_TRUE(begin <= end && end <= text.size()) << begin << " " << end;
                buffer.assign(text.substr(begin, end - begin));
                return std::string_view(buffer);
            };
            for_each_match_in_pieces(*copy, from, to, read, fn, piece);
        };
        split_walk_between(*copy, text.size(), between, visit, options);
    }
    std::vector<occurrence> all;
    std::size_t expected_index = 0;
    for (auto& [i, found] : by_stretch) {
        EXPECT_EQ(i, expected_index++) << "a stretch is missing";
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

// Long and deep patterns, duplicates, prefixes of one another, empty
// patterns and bytes outside a-z, cut into stretches of 1 to 9 bytes, on 1
// to 4 threads, with and without a table and a prefilter, the text at hand
// whole or read in pieces, one walk or its parts in one loop.
TEST(split, stretches_put_end_to_end_equal_the_single_walk) {
    std::mt19937 rng(915);
    for (int round = 0; round < 1500; ++round) {
        const unsigned letters = 1 + rng() % 3;
        auto word = [&](std::size_t max_length) {
            std::string s(rng() % (max_length + 1), 'a');
            for (char& ch : s) ch = static_cast<char>('a' + rng() % letters);
            return s;
        };
        std::vector<std::string> patterns(1 + rng() % 6);
        for (auto& p : patterns) p = word(round % 3 == 0 ? 30 : 5);
        if (round % 4 == 0) patterns.push_back(patterns.front());  // a duplicate
        if (round % 9 == 0) patterns.emplace_back();               // an id at the root
        std::string text = word(120);
        if (round % 5 == 0 && !text.empty()) text[rng() % text.size()] = '.';
        trie t;
        for (const auto& p : patterns) t.insert(p);
        t.create_automaton();
        walk_options options;
        options.stretch_bytes = 1 + rng() % 9;
        options.threads = 1 + rng() % 4;
        test_support::forced_choices forced;
        forced.compact = true;
        if (round % 3 == 1) forced.interleave_bytes = 1 + rng() % 9;  // the interleaved walk on short ranges
        if (round % 2 == 0) {
            forced.prefilter = round % 4 == 0 ? prefilter_kind::rare_bytes : prefilter_kind::fingerprints;
        }
        forced.popcnt = round % 5 != 3;
        const test_support::forcing scope(forced);
        // One round in three reads the text in pieces of 1 to 7 bytes, often
        // shorter than the longest pattern.
        const std::size_t piece = round % 3 == 0 ? 1 + rng() % 7 : 0;
        ASSERT_EQ(split_walk(t, text, options, piece), naive_matches(patterns, text))
            << describe(patterns, text) << " stretch " << options.stretch_bytes << " threads " << options.threads
            << " piece " << piece;
    }
}

// Regression: read in pieces, an empty text made no read and no walk, and
// so lost the empty pattern's occurrence at 0.
TEST(split, an_empty_text_read_in_pieces_still_holds_the_empty_pattern) {
    const std::vector<std::string> patterns = {"ab", ""};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    test_support::forced_choices forced;
    forced.compact = true;
    const test_support::forcing scope(forced);
    EXPECT_EQ(split_walk(t, "", {}, 4), naive_matches(patterns, ""));
}

// Without a forced length, a short text stays one walk and a long one with
// many occurrences is cut; either way the answer is the single walk's.
TEST(split, cuts_only_texts_that_repay_it) {
    const std::vector<std::string> patterns = {"a", "aa", "aaa", "ab"};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    for (const std::size_t length : {std::size_t{1000}, std::size_t{3} << 20U}) {
        std::string text(length, 'a');
        for (std::size_t i = 7; i < length; i += 1000) text[i] = 'b';
        std::size_t stretches = 0;
        std::mutex lock;
        walk_options options;
        options.threads = 2;
        find_all_split(
            t, text,
            [&](std::size_t, auto&& walk) {
                walk([](std::size_t, int32_t) {});
                const std::lock_guard<std::mutex> hold(lock);
                ++stretches;
            },
            options);
        EXPECT_EQ(stretches > 2, length > 1000) << length;
        EXPECT_EQ(split_walk(t, text, options), naive_matches(patterns, text)) << length;
    }
}

// How texts are cut, worked out by hand from the rules: threads only for
// work enough; stretches of an even share each (8 per thread) for texts of
// few occurrences; about 32,768 lines' worth (at least 4 KiB) for texts of
// many; and never under 16 times the depth of the deepest state.
TEST(split, plans_stretches_by_work_and_by_lines) {
    struct plan_case {
        const char* name;
        std::size_t size;
        std::size_t sample_occurrences;  // in the first 16 KiB
        std::size_t max_depth;
        unsigned threads;
        std::size_t length;  // expected; 0: the rest is one stretch
    };
    const plan_case cases[] = {
        {"a short text of few occurrences stays whole", 1U << 20U, 0, 10, 2, 0},
        {"one thread walks the rest at once", 50'000'000, 0, 10, 1, 0},
        {"a long text of no occurrences: even shares", 50'000'000, 0, 10, 2, (50'000'000 - 16384) / 16},
        {"two lines a byte: 16 KiB stretches", 20'000'000, 32768, 10, 2, 16384},
        {"ten lines a byte: no shorter than 4 KiB", 1'000'000, 163840, 10, 2, 4096},
        {"deep patterns: 16 times the depth", 1'000'000, 163840, 1000, 2, 16000},
    };
    for (const plan_case& c : cases) {
        split_plan plan = split_plan::first(c.size, 0);
        ASSERT_EQ(plan.sample, std::size_t{16} << 10U) << c.name;
        plan.plan_rest(c.size, c.sample_occurrences, c.max_depth, c.threads, 0);
        EXPECT_EQ(plan.length, c.length) << c.name;
    }
}

}  // namespace
