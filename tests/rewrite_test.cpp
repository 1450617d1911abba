// Rewriting: what replacing and masking mean, case by case (each output
// worked out by hand), what a rule refuses, and a big text on threads
// against the naive rewriter. The walk tests' rounds check every source,
// range, piece and chunking against it too (rewrite_checks.hpp).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/rewrite.hpp>
#include <acmatch/rewrite.hpp>
#include "rewrite_checks.hpp"

using namespace acmatch;             // NOLINT(google-build-using-namespace)
using namespace acmatch::test_walk;  // NOLINT(google-build-using-namespace)

namespace {

struct rewrite_case {
    const char* what;
    std::vector<std::string> patterns;
    build_options build;
    std::string text;
    naive_rule rule;
    std::string want;
};

naive_rule replace(std::string s) { return {.one = std::move(s), .by_id = std::nullopt}; }
naive_rule mask(std::string s = "*") { return {.mask = true, .one = std::move(s), .by_id = std::nullopt}; }

TEST(rewrite, cases_worked_out_by_hand) {
    const std::vector<std::string> classic = {"he", "she", "hers"};
    const rewrite_case cases[] = {
        {"the longest at the leftmost start", classic, {}, "ushers", replace("X"), "uXrs"},
        {"leftmost-longest on an overlapping automaton too", classic, {.kind = match_kind::overlapping}, "ushers hers",
         replace("<>"), "u<>rs <>"},
        {"masking the union of overlapping ones", classic, {}, "ushers", mask(), "u*****"},
        {"the empty pattern puts the replacement between characters, as re.sub", {"", "x"}, {}, "abxd", replace("-"),
         "-a-b--d-"},
        {"an empty replacement deletes", {"ab"}, {}, "xabyab", replace(""), "xy"},
        {"a pattern that stays still takes its place",
         {"abc", "b"}, {}, "abcb", {.mask = false, .one = "", .by_id = std::vector<std::optional<std::string>>{std::nullopt, "B"}}, "abcB"},
        {"whole words", {"cat"}, {.whole_words = true}, "cat concat cat.", replace("dog"), "dog concat dog."},
        {"a folded occurrence is replaced whole (the Kelvin sign is 3 bytes)", {"kelvin"},
         {.unicode_case_insensitive = true}, "\xe2\x84\xaa" "elvin x", replace("K"), "K x"},
        {"half a character masks the character", {"\xa9"}, {}, "caf\xc3\xa9!", mask(), "caf*!"},
        {"two halves of one character mask it once", {"\xc3", "\xa9"}, {}, "\xc3\xa9\xc3", mask(), "**"},
        {"a mask keeps the length in characters", {"\xc3\xa9"}, {}, "\xc3\xa9 \xc3\xa9", mask("\xe2\x96\x88"),
         "\xe2\x96\x88 \xe2\x96\x88"},
        {"a byte of no valid sequence is one character", {"\xff\xff"}, {}, "a\xff\xff\xffz", mask(), "a***z"},
        {"nothing found: the text as it is", {"zz"}, {}, "abc", mask(), "abc"},
        {"an empty text holds the empty pattern's one occurrence", {""}, {}, "", replace("E"), "E"},
    };
    for (const rewrite_case& c : cases) {
        const automaton a(c.patterns, c.build);
        EXPECT_EQ(replace_all(a, c.text, c.rule.rule()), c.want) << c.what;
        std::string streamed;
        rewrite_stream s(a, c.rule.rule());
        for (const char byte : c.text) s.feed(std::string_view(&byte, 1), streamed);
        s.close(streamed);
        EXPECT_EQ(streamed, c.want) << c.what << " (fed a byte at a time)";
    }
}

TEST(rewrite, rules_that_do_not_fit_are_refused) {
    const automaton a(std::vector<std::string>{"a", "b", "c"});
    try {
        (void)replace_all(a, "abc", rewrite_rule::replace_by_id({"x", "y"}));
        ADD_FAILURE() << "two replacements for three patterns were taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "acmatch: 2 replacements for 3 patterns (one a pattern, by id)");
    }
    for (const std::string bad : {"", "ab", "\xc3\xa9x"}) {
        EXPECT_THROW(rewrite_rule::mask(bad), std::invalid_argument) << detail::quote_bytes(bad);
    }
    rewrite_stream s(a, rewrite_rule::mask());
    std::string out;
    s.close(out);
    EXPECT_THROW(s.feed("a", out), std::logic_error);
    match_stream m(a);
    std::vector<match> found;
    m.close(found);
    EXPECT_THROW(m.close(found), std::logic_error);
}

// A text of several MiB on every core (its stretches planned as a real run
// plans them, no forcing) and read from a file a window at a time: the
// naive rewriter's bytes.
TEST(rewrite, a_big_text_on_threads_gives_the_naive_bytes) {
    std::mt19937 rng(48);
    std::string text(6 << 20, ' ');
    for (char& c : text) c = "abcde \n"[rng() % 7];
    const std::vector<std::string> patterns = {"abc", "cab", "bcdea", "e a", "dd", "abcdeabc"};
    for (const bool whole_words : {false, true}) {
        const naive_kind kind{.whole_words = whole_words};
        const automaton a(patterns, build_options{.whole_words = whole_words});
        for (const naive_rule& r : {replace("<>"), mask("#")}) {
            const std::string want = naive_rewrite(patterns, text, kind, r);
            for (const unsigned threads : {1U, 4U, 0U}) {
                EXPECT_EQ(replace_all(a, text, r.rule(), walk_options{.threads = threads}), want)
                    << "whole words " << whole_words << " mask " << r.mask << " threads " << threads;
            }
            struct gathered final : byte_sink {
                std::string bytes;
                void write(std::string_view b) override { bytes.append(b); }
            } out;
            const fd_holder file(memory_file(text));
            rewrite_file(a, file.fd, r.rule(), out);
            EXPECT_EQ(out.bytes, want) << "whole words " << whole_words << " mask " << r.mask << " (a file)";
        }
    }
}

}  // namespace

namespace {

// Regression for the blocks' bookkeeping: a file that ends before its
// measured size fails one block's thread; the others must stop (none
// waits for a block that never comes) and the failure reaches the caller,
// on several threads, replacing and masking.
TEST(rewrite, a_file_that_ends_early_fails_on_threads_without_hanging) {
    std::string text(12 << 20, 'a');
    for (std::size_t at = 0; at < text.size(); at += 100) text.replace(at, 3, "abc");
    const fd_holder file(memory_file(text));
    ASSERT_EQ(::ftruncate(file.fd, 5 << 20), 0);  // after the size below was taken
    const automaton a(std::vector<std::string>{"abc", "ca"});
    struct counting final : detail::rewrite_output {
        void text(uint64_t, std::string_view) override {}
        void put(std::string_view) override {}
    } out;
    for (const bool masks : {false, true}) {
        const rewrite_rule rule = masks ? rewrite_rule::mask() : rewrite_rule::replace_with("X");
        EXPECT_THROW(detail::rewrite_source(detail::compact_of(a), rule, detail::text_source::file(file.fd, text.size()), out, 4),
                     detail::file_shrank);
    }
}

}  // namespace
