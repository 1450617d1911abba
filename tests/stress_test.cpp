// Stress and fault tests of the built program: huge patterns, texts, pattern
// sets and counts, every byte value, failing and closing output, and input
// that arrives in tiny pieces. Each is bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>

#include "fuzz/naive.hpp"
#include "program.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // allocation failure aborts instead of throwing
#else
constexpr bool sanitized = false;
#endif

std::string input_of(const std::string& text, const std::vector<std::string>& patterns) {
    std::string input = std::to_string(patterns.size()) + "\n" + text + "\n";
    for (const auto& p : patterns) input += p + "\n";
    return input;
}

void expect_error(const program_result& r, const std::string& message_start) {
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, message_start.size()), message_start);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST(program_stress, ten_million_letter_pattern_over_a_text_of_the_same) {
    const std::string letters(10'000'000, 'a');  // NOLINT(bugprone-string-constructor): meant to be huge
    const program_result r = run_acmatch(input_of(letters, {letters, "b"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 0\n");
    EXPECT_EQ(r.err, "");
}

TEST(program_stress, a_million_patterns) {
    std::mt19937_64 rng(5);
    std::vector<std::string> patterns(1'000'000);
    for (auto& p : patterns) {
        p.resize(8);
        for (char& c : p) c = static_cast<char>('a' + rng() % 26);
    }
    const std::string text = patterns[0] + patterns[999'999] + "q" + patterns[123'456].substr(2);
    const program_result r = run_acmatch(input_of(text, patterns));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, naive_lines(patterns, text));
}

TEST(program_stress, a_hundred_thousand_copies_of_one_pattern) {
    const std::vector<std::string> patterns(100'000, "ab");
    std::string expected;
    for (int id = 0; id < 100'000; ++id) expected += "1 " + std::to_string(id) + "\n";
    const program_result r = run_acmatch(input_of("xabx", patterns));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

struct count_case {
    std::string input, message;
};

// Regression: a list of N patterns used to be set aside before reading, so
// `700000000 a` asked for 22 GB before it could report the short input.
TEST(program_stress, huge_counts_with_short_input_end_at_once_with_little_memory) {
    const std::vector<count_case> cases = {
        {"2147483648 text ab", "acmatch: the count is out of range; it must be from 0 to 2147483647\n"},
        {"99999999999 text ab", "acmatch: the count is out of range; it must be from 0 to 2147483647\n"},
        {"-2147483648 text ab", "acmatch: the count -2147483648 is negative; it must be from 0 to 2147483647\n"},
        {"400000000 text ab", "acmatch: input ended after 1 of 400000000 patterns\n"},
        {"700000000 text ab", "acmatch: input ended after 1 of 700000000 patterns\n"},
        {"2147483647 text ab", "acmatch: input ended after 1 of 2147483647 patterns\n"},
        {"100000000 a", "acmatch: input ended after 0 of 100000000 patterns\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        for (const feed from : {feed::file, feed::tiny_pipe}) {
            const auto start = std::chrono::steady_clock::now();
            const program_result r = run_acmatch(c.input, from);
            const auto took = std::chrono::steady_clock::now() - start;
            expect_error(r, c.message);
            EXPECT_LT(r.peak_rss_kib, sanitized ? 256L << 10 : 64L << 10) << "KiB kept";
            EXPECT_LT(took, std::chrono::seconds(sanitized ? 5 : 1));
        }
    }
}

TEST(program_stress, every_byte_value_in_the_text) {
    std::string text;
    for (int b = 0; b < 256; ++b) {
        const bool space = b == ' ' || (b >= '\t' && b <= '\r');
        if (!space) text += static_cast<char>(b);
    }
    text += text;
    const std::vector<std::string> patterns = {"xyz", "a", "z", "yz"};
    const program_result r = run_acmatch(input_of(text, patterns));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, naive_lines(patterns, text));
}

TEST(program_stress, nul_bytes_in_tokens) {
    const std::string text("ab\0ab\0\0b", 8);
    const program_result r = run_acmatch(input_of(text, {"ab", "b"}));
    EXPECT_EQ(r.out, naive_lines({"ab", "b"}, text));
    EXPECT_EQ(r.out, "0 0\n1 1\n3 0\n4 1\n7 1\n");
    expect_error(run_acmatch(input_of("abc", {std::string("a\0", 2)})),
                 "acmatch: pattern 0 has byte '\\x00' at offset 1; patterns may hold only the letters a-z\n");
}

TEST(program_stress, pattern_of_high_bytes) {
    expect_error(run_acmatch(input_of("abc", {"ab", "\xe9\xff\x80"})),
                 "acmatch: pattern 1 has byte '\\xe9' at offset 0; patterns may hold only the letters a-z\n");
}

// About 10 million lines: the walk is cut into stretches that threads walk at once.
std::string dense_input() { return input_of(std::string(2'000'000, 'a'), {"a", "aa", "aaa", "aaaa", "aaaaa"}); }

TEST(program_stress, full_output_device_is_an_error) {
    const program_result r = run_acmatch(dense_input(), feed::file, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "acmatch: cannot write to standard output: no space left on device\n");
}

TEST(program_stress, reader_closing_the_output_early_ends_the_run_quietly) {
    const program_result r = run_acmatch(dense_input(), feed::file, "", sink::first_line_then_close);
    EXPECT_EQ(r.out, "0 0\n");
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
}

TEST(program_stress, input_in_tiny_pieces_gives_the_same_output_as_from_a_file) {
    std::mt19937_64 rng(9);
    std::vector<std::string> inputs = {"2 ushers\r\nhe\r\nshe\r\n", "3 x ab", "abc", "", "-1", "1 ab"};
    std::string text(300'000, 'a');
    for (char& c : text) c = static_cast<char>('a' + rng() % 3);
    inputs.push_back(input_of(text, {"abc", "cab", "a", "bbbb"}));
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.substr(0, 40));
        const program_result from_file = run_acmatch(input);
        const program_result from_pipe = run_acmatch(input, feed::tiny_pipe);
        EXPECT_EQ(from_pipe.out, from_file.out);
        EXPECT_EQ(from_pipe.err, from_file.err);
        EXPECT_EQ(from_pipe.status, from_file.status);
    }
}

// A text of over 1 MiB in a file is walked from the file, 256 KiB at a
// time on each thread: occurrences across the pieces' edges, a rare-letter
// pattern for the prefilter, and patterns longer than the lead-in of one.
TEST(program_stress, a_long_text_in_a_file_is_walked_in_pieces) {
    std::mt19937_64 rng(21);
    std::string text((std::size_t{3} << 20U) + 77, 'a');
    for (char& c : text) c = "abcabcabcz"[rng() % 10];
    for (std::size_t at = (std::size_t{256} << 10U) - 9; at + 20 < text.size(); at += std::size_t{256} << 10U) {
        text.replace(at, 18, "zqabcabcabcabcabcq");  // across each piece's edge
    }
    for (const std::vector<std::string>& patterns :
         {std::vector<std::string>{"zq", "qabcabcabcabcabcq", "cab", "c"}, std::vector<std::string>{"zqa", "abcq"}}) {
        const program_result r = run_acmatch(input_of(text, patterns));
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == naive_lines(patterns, text)) << "patterns " << patterns.size();
        EXPECT_EQ(r.err, "");
    }
}

// Regression: over a text too short to cut, the walk after the sample went
// over its parts at once, and a later part's walk began no further back
// than the sample's end: an occurrence of a pattern longer than the parts,
// begun in the sample, was lost. Enough two-letter patterns that no
// prefilter is chosen, and states enough for the interleaved walk.
TEST(program_stress, a_pattern_longer_than_the_parts_of_the_text_after_the_sample) {
    const std::string deep = "b" + std::string(65'535, 'a');
    std::string text(70'000, 'c');
    text.replace(100, deep.size(), deep);
    std::vector<std::string> patterns = {deep};
    for (char x = 'd'; x <= 'z'; ++x) {
        for (char y = 'd'; y <= 'z'; ++y) patterns.push_back({x, y});
    }
    const program_result r = run_acmatch(input_of(text, patterns));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "100 0\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
