// The reference reader and the driver: what a run holds after reading.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "reader_cases.hpp"
#include "stream_reader.hpp"
#include "trie_support.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

// Checks each row twice over: the fields of the returned run, then what the stream still holds,
// which shows that reading stops right after the last token it needs.
TEST(stream_reader, reads_tricky_inputs_like_formatted_extraction) {
    for (const auto& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.input);
        const run_input run = read_and_build(in);
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(run.text(), c.text);
        EXPECT_EQ(run.patterns, c.patterns);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(run.patterns_read, c.patterns_read);
        in.clear();
        // Stream buffer iterators skip no whitespace, so a rest such as " b c" keeps its leading
        // space.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.rest);
    }
}

// Regression: missing patterns used to be inserted as empty ones (ids at the
// root) after a list of N was set aside, although the run ends in an error.
TEST(stream_reader, short_input_ends_without_inserting_missing_patterns) {
    std::istringstream in("3 x ab");
    const run_input run = read_and_build(in);
    EXPECT_EQ(run.end, read_end::missing_patterns);
    EXPECT_EQ(run.patterns, std::vector<std::string>{"ab"});
    EXPECT_EQ(run.automaton.pattern_count, 1);
    // ASSERT rather than EXPECT, since the next line dereferences the root.
    ASSERT_NE(run.automaton.root, nullptr);
    // An empty pattern ends at the root itself, so an id there would betray one that was inserted.
    EXPECT_TRUE(run.automaton.root->pattern_ids.empty());
    EXPECT_EQ(error_message(run), "acmatch: input ended after 1 of 3 patterns");
}

// Links exist only once building has gone beyond inserting. For "she" the longest proper suffix in
// the trie is "he", so the fail link goes there, and as "he" is itself a pattern the output link
// names the same node.
TEST(stream_reader, builds_the_automaton_of_the_patterns_read) {
    std::istringstream in("2 ushers he she");
    const run_input run = read_and_build(in);
    const node* she = node_at(run.automaton, "she");
    ASSERT_NE(she, nullptr);
    EXPECT_EQ(she->fail_link, node_at(run.automaton, "he"));
    EXPECT_EQ(she->output_link, node_at(run.automaton, "he"));
    EXPECT_EQ(run.automaton.pattern_count, 2);
}

// Covers a token that is no number, zero, a negative count and one out of range. Zero is a valid
// run, yet it too leaves the root null.
TEST(stream_reader, inserts_nothing_without_a_count) {
    for (const char* input : {"abc", "0 abc", "-1 a", "99999999999 a"}) {
        std::istringstream in(input);
        EXPECT_EQ(read_and_build(in).automaton.root, nullptr) << input;
    }
}

// An empty message stands for a run that ended without error.
struct message_case {
    std::string input, message;
};

// Messages are compared whole. Patterns and offsets count from 0: in "4 t a b c abQ" the fourth
// pattern is number 3 and its Q is at offset 2. An unprintable byte appears as an escape.
TEST(messages, name_the_item_and_the_rule) {
    const std::vector<message_case> cases = {
        {"", "acmatch: no input; expected a count, a text and the patterns"},
        {"x", "acmatch: the first token is not a decimal count; the input must start with the number of patterns"},
        {"99999999999", "acmatch: the count is out of range; it must be from 0 to 2147483647"},
        {"-3 t", "acmatch: the count -3 is negative; it must be from 0 to 2147483647"},
        {"1", "acmatch: input ended before the text"},
        {"3 t a", "acmatch: input ended after 1 of 3 patterns"},
        {"4 t a b c abQ", "acmatch: pattern 3 has byte 'Q' at offset 2; patterns may hold only the letters a-z"},
        {"1 t \x01", "acmatch: pattern 0 has byte '\\x01' at offset 0; patterns may hold only the letters a-z"},
        {"1 t a", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        EXPECT_EQ(error_message(read_and_build(in)), c.message) << c.input;
    }
}

}  // namespace
