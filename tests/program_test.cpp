// The acmatch binary end to end: stdin bytes in; stdout, exit status and the
// error line out.
#include <gtest/gtest.h>

#include "program.hpp"

namespace {

struct program_case {
    std::string name, input, out;
    int status;
    std::string err;  // the expected start of stderr; empty: nothing on stderr
};

const std::vector<program_case> program_cases = {
    {"readme example", "2 ushers\nhe\nshe\n", "1 1\n2 0\n", 0, ""},
    {"he she his hers", "4 ushers he she his hers", "1 1\n2 0\n2 3\n", 0, ""},
    {"overlaps and duplicates", "3 aaa a aa a", "0 0\n0 2\n0 1\n1 0\n1 2\n1 1\n2 0\n2 2\n", 0, ""},
    {"no occurrence", "1 abc x", "", 1, ""},
    {"zero patterns", "0 abc", "", 1, ""},
    {"count runs into the text", "1abab ab", "0 0\n2 0\n", 0, ""},
    {"hex count", "0x10", "", 1, ""},
    {"crlf lines", "2\r\nushers\r\nhe\r\nshe\r\n", "1 1\n2 0\n", 0, ""},
    {"tokens after the last pattern stay unread", "1 ab b Q\xff", "1 0\n", 0, ""},
    {"text bytes outside a-z", std::string("1 a\0b\xe9" "b b", 9), "2 0\n4 0\n", 0, ""},
    {"no input", "", "", 2, "acmatch: no input"},
    {"whitespace only", " \n\t", "", 2, "acmatch: no input"},
    {"count not a number", "abc", "", 2, "acmatch: the first token is not a decimal count"},
    {"lone sign", "- 1 a", "", 2, "acmatch: the first token is not a decimal count"},
    {"count out of range", "2147483648 a b", "", 2, "acmatch: the count is out of range"},
    {"negative count", "-1 a", "", 2, "acmatch: the count -1 is negative"},
    {"input ends before the text", "1\n", "", 2, "acmatch: input ended before the text\n"},
    {"input ends before the last pattern", "3 abc a", "", 2, "acmatch: input ended after 1 of 3 patterns\n"},
    {"pattern with a capital", "2 abc a aB", "", 2,
     "acmatch: pattern 1 has byte 'B' at offset 1; patterns may hold only the letters a-z\n"},
    {"pattern with an unprintable byte", "1 abc a\x1b", "", 2, "acmatch: pattern 0 has byte '\\x1b' at offset 1;"},
};

// Without arguments acmatch reads its input; it answers --help and
// --version wherever they stand; other arguments are the file mode's (with
// neither -e nor -f, the first operand is the patterns, as grep takes it),
// and those it does not take are refused before anything is read.
struct argument_case {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // the expected start of stdout
    std::string err;  // stderr, whole
};

TEST(program, answers_help_and_version_and_refuses_arguments_it_does_not_take) {
    const std::string unknown = "; see acmatch --help\n";
    const std::string no_patterns = "acmatch: no patterns: give PATTERNS, -e PATTERN or -f FILE (with no arguments, "
                                    "acmatch reads the count, the text and the patterns from standard input)\n";
    const std::string usage = "usage: acmatch [OPTION]... PATTERNS [FILE]...\n";
    const std::vector<argument_case> cases = {
        {{}, 0, "1 1\n2 0\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, "acmatch 1.0.0\n", ""},
        {{"--help", "me"}, 0, usage, ""},
        {{"-n", "--version", "x"}, 0, "acmatch 1.0.0\n", ""},
        {{"--frobnicate"}, 2, "", "acmatch: unknown option '--frobnicate'" + unknown},
        {{"-X"}, 2, "", "acmatch: unknown option 'X'" + unknown},
        {{"-x"}, 2, "", no_patterns},
        {{"--count=3", "he"}, 2, "", "acmatch: option --count takes no value\n"},
        {{"he"}, 0, "4:he\n9:he\n13:he\n", ""},       // the patterns, over standard input
        {{"input.txt"}, 1, "", ""},                     // a pattern too: not found
        {{""}, 0, "0:\n1:\n2:\n", ""},                  // the empty pattern, everywhere
        {{"-\x1b[31m"}, 2, "", "acmatch: unknown option '\\x1b'" + unknown},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += " [" + a + "]";
        run_setup setup;
        setup.arguments = c.arguments;
        const program_result r = run_acmatch("2 ushers he she", feed::file, "", sink::file, setup);
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << shown;
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "") << shown;
        }
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST(program, writes_occurrences_status_and_errors) {
    for (const auto& c : program_cases) {
        SCOPED_TRACE(c.name);
        const program_result r = run_acmatch(c.input);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
}

TEST(program, reports_a_failed_write_and_exits_2) {
    const program_result r = run_acmatch("2 ushers he she", feed::file, "/dev/full");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "acmatch: cannot write to standard output: no space left on device\n");
}

TEST(program, reports_an_unreadable_input_and_exits_2) {
    const program_result r = run_acmatch("", feed::directory);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "acmatch: cannot read standard input: is a directory\n");
}

}  // namespace

// A long text in a file is walked without being read first: its patterns
// are taken from the file's end. Wherever that guess is wrong (tokens after
// the patterns, too few of them, whitespace inside what it takes as the
// text, a pattern it would take that insert refuses), and where the lines
// outgrow what is held until the whole text is seen, the program must say
// exactly what it says reading forward, as it does from a pipe.
TEST(program, a_long_text_in_a_file_gives_what_reading_it_forward_gives) {
    std::string text(3 << 19, 'x');  // 1.5 MiB
    for (std::size_t i = 0; i < text.size(); i += 997) text.replace(i, 3, "she");
    text[12345] = '\x01';  // not whitespace: part of the text
    text[54321] = '\xff';
    const std::string dense(3 << 19, 'a');
    // Its first 64 KiB hold no line, so the walk starts holding its lines.
    const std::string sparse_then_dense = std::string(100'000, 'x') + dense;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"the guess holds", "2 " + text + " he\nshe\n"},
        {"crlf and surrounding whitespace", " \t2\r\n" + text + "\r\nhe\r\nshe\r\n\n"},
        {"no patterns", "0 " + text + "\n"},
        {"no patterns but a token after", "0 " + text + " he\n"},
        {"a token after the patterns", "2 " + text + " he she hers\n"},
        {"a token after the patterns that insert refuses", "1 " + text + " he SHE\n"},
        {"too few patterns", "3 " + text + " he she\n"},
        {"the text is a pattern", "1 " + text + "\n"},
        {"whitespace in the middle of the taken text", "1 " + text.substr(0, 700000) + " " + text.substr(700000) + " she\n"},
        {"whitespace just before the patterns", "2 " + text + " x he she\n"},
        {"a refused pattern", "2 " + text + " he sHe\n"},
        {"dense lines, more than are held", "1 " + dense + " a\n"},
        {"dense lines and a token after", "1 " + dense + " a b\n"},
        {"lines that outgrow what is held past a sparse start", "1 " + sparse_then_dense + " a\n"},
        {"the same with the pattern again after it", "1 " + sparse_then_dense + " a a\n"},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        const program_result from_file = run_acmatch(input, feed::file);
        const program_result forward = run_acmatch(input, feed::tiny_pipe);
        EXPECT_EQ(from_file.status, forward.status);
        EXPECT_EQ(from_file.err, forward.err);
        EXPECT_TRUE(from_file.out == forward.out) << from_file.out.size() << " bytes from the file, "
                                                  << forward.out.size() << " read forward";
        EXPECT_NE(forward.status, -1);
    }
}
