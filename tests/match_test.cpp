// The match walk against hand-checked tables and against the naive matcher.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "automaton/match.hpp"
#include "naive.hpp"

namespace {

std::vector<occurrence> walk(const std::vector<std::string>& patterns, std::string_view text) {
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    std::vector<occurrence> found;
    for_each_match(t, text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    return found;
}

std::string describe(const std::vector<std::string>& patterns, std::string_view text) {
    std::ostringstream s;
    s << "patterns:";
    for (const auto& p : patterns) s << " '" << p << "'";
    s << " text: '" << text << "'";
    return s.str();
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
        EXPECT_EQ(walk(c.patterns, c.text), c.expected) << c.name << ": " << describe(c.patterns, c.text);
        EXPECT_EQ(naive_matches(c.patterns, c.text), c.expected) << "reference disagrees: " << c.name;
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

// Small alphabets make occurrences overlap densely and failure chains long.
TEST(match, agrees_with_the_naive_matcher_on_random_inputs) {
    std::mt19937 rng(20261215);
    for (int round = 0; round < 3000; ++round) {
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
        ASSERT_EQ(walk(patterns, text), naive_matches(patterns, text)) << describe(patterns, text);
    }
}

}  // namespace
