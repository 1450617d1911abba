// Stress and fault tests of the built program: huge patterns, texts, pattern
// sets and counts, every byte value, failing and closing output, and input
// that arrives in tiny pieces. Each is bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <acmatch/detail/sanitizers.hpp>
#include "fuzz/naive.hpp"
#include "program.hpp"

namespace {

constexpr bool sanitized = ACMATCH_ADDRESS_SANITIZER != 0;  // allocation failure aborts instead of throwing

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
    std::string deep(65'536, 'a');  // b then a's
    deep[0] = 'b';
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


// A file of `head` followed by `zeros` NUL bytes and `tail`, sparse, so
// that gigabytes cost no disk.
std::string sparse_file(const std::string& head, uint64_t zeros, const std::string& tail) {
    const std::string path = temp_path(".sparse");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    const auto at = static_cast<off_t>(head.size() + zeros);
    EXPECT_EQ(::pwrite(fd, tail.data(), tail.size(), at), static_cast<ssize_t>(tail.size()));
    EXPECT_EQ(::ftruncate(fd, at + static_cast<off_t>(tail.size())), 0);
    ::close(fd);
    return path;
}

// The lines for patterns a, aa, ..., a^10 over a text whose runs of a
// start at `runs` (begin, length) and are apart: worked out from the rule
// that each end reports its longest pattern first.
std::string lines_of_runs_of_a(const std::vector<std::pair<std::size_t, std::size_t>>& runs) {
    std::string out;
    for (const auto& [begin, length] : runs) {
        for (std::size_t e = 1; e <= length; ++e) {
            for (std::size_t k = std::min<std::size_t>(e, 10); k >= 1; --k) {
                out += std::to_string(begin + e - k) + " " + std::to_string(k - 1) + "\n";
            }
        }
    }
    return out;
}

const std::string runs_of_a_patterns = " a aa aaa aaaa aaaaa aaaaaa aaaaaaa aaaaaaaa aaaaaaaaa aaaaaaaaaa\n";

// Regression: a text whose first 16 KiB are dense with occurrences and
// whose rest is sparse was cut into 4 KiB stretches throughout (the sample
// alone chose the length), and each stretch's few lines held a fresh 1 MiB
// buffer, counted by the bytes used: 80 MB to 670 MB held for output on
// two cores, against 4 MB on one.
TEST(program_stress, a_dense_start_over_a_sparse_text_holds_little_memory_for_output) {
    const std::size_t blocks = 65536;  // of 4096 bytes, 40 lone a's each
    std::string text(16384, 'a');
    std::string block;
    for (int i = 0; i < 40; ++i) block += std::string(99, 'x') + "a";
    block += std::string(96, 'x');
    const std::string path = temp_path(".burst");
    {
        std::ofstream f(path, std::ios::binary);
        f << "10 " << text;
        for (std::size_t b = 0; b < blocks; ++b) f << block;
        f << runs_of_a_patterns;
    }
    // The program is forked from this process: what this process holds
    // counts towards its peak until it starts, so the expected lines are
    // made only after it has run.
    const program_result to_file = run_acmatch("", feed::file, "", sink::file, {path, 0, {}, 0, {}, {}});
    const program_result to_slow_reader = run_acmatch("", feed::file, "", sink::slow_reader, {path, 0, {}, 0, {}, {}});
    (void)std::remove(path.c_str());
    std::vector<std::pair<std::size_t, std::size_t>> runs = {{0, 16384}};
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::size_t i = 0; i < 40; ++i) runs.emplace_back(16384 + b * 4096 + i * 100 + 99, 1);
    }
    const std::string expected = lines_of_runs_of_a(runs);
    for (const program_result* r : {&to_file, &to_slow_reader}) {
        const char* const to = r == &to_file ? "to a file" : "to a slow reader";
        EXPECT_EQ(r->status, 0) << to;
        EXPECT_TRUE(r->out == expected) << to << ": the output differs";
        // Written to a file, the output goes as fast as it is made. A reader
        // that waits a second lets the program hold what it makes meanwhile,
        // up to its 64 MiB limit: on a busy machine (CI's tests run two at
        // a time) the walk can make most of this 24 MB output in that
        // second, with or without the regression, so only the limit holds.
        // Each thread may hold an output buffer and a piece of its own (on
        // 15 cores the output to a file peaks at 45 to 69 MB, on 2 under 40).
        const long threads = std::max(2L, static_cast<long>(std::thread::hardware_concurrency()));
        const long bound = (r == &to_file ? 32L + 3 * threads : 64L + 24L + 3 * threads) << 10;
        EXPECT_LT(r->peak_rss_kib, sanitized ? 256L << 10 : bound) << to;
    }
}

// Regression: with too little memory for more output buffers (here, an
// address space of 16.5 to 20 MB), the walk on two cores ended with "out of
// memory" after writing part of its lines, where one walk would have fit.
// (The floor was 16 MB until the program carried its decompressors, some
// 300 KiB: at 16 MB it now runs out before its walk begins.)
TEST(program_stress, short_of_memory_for_output_buffers_the_walk_goes_on_with_fewer) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory does not fit such a limit";
    const std::string input = "10 " + std::string(3'000'000, 'a') + runs_of_a_patterns;
    const std::string expected = lines_of_runs_of_a({{0, 3'000'000}});
    for (const rlim_t kib : {16500, 18000, 20000, 16500, 18000, 20000}) {
        const program_result r = run_acmatch(input, feed::file, "", sink::file, {"", kib << 10U, {}, 0, {}, {}});
        EXPECT_EQ(r.status, 0) << kib << " KiB: " << r.err;
        EXPECT_TRUE(r.out == expected) << kib << " KiB: the output differs";
    }
}

// Regression: near the program's footprint the file mode died of SIGABRT
// ("failed to register TLS destructor": a walk thread's first buffer) or of
// std::bad_alloc escaping the output's first buffer. Stepping the address
// space up from just above where the static program can start at all: over
// many small files and a big one on 15 threads, by occurrences and by lines,
// and over each compressed format, every run ends with its status (0, or 2
// with each failure's own line), never a signal, and every file that did not
// fail has its whole line.
TEST(program_stress, short_of_memory_the_file_mode_fails_file_by_file_and_never_aborts) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory does not fit such a limit";
    const std::string dir = temp_path("_memory");
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) {
        files.push_back(dir + "/f" + std::to_string(1000 + i));
        std::ofstream(files.back()) << "line " << i << " of the cat\nand the hat\n";
    }
    files.push_back(dir + "/big");
    {
        std::ofstream big(files.back());
        for (int i = 0; i < 400'000; ++i) big << "the " << i << "\n";
    }
    std::vector<std::string> packed;
    for (const std::string tool : {"gzip", "xz", "zstd", "bzip2"}) {
        if (std::system(("command -v " + tool + " > /dev/null").c_str()) != 0) continue;
        packed.push_back(dir + "/big." + tool);
        ASSERT_EQ(std::system((tool + " -q -c " + dir + "/big > " + packed.back()).c_str()), 0);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"-j", "15", "-c", "-e", "the"}, {"-j", "15", "-c", "--lines", "-n", "-e", "the"}, {"-z", "-c", "-e", "the"}};
    for (const auto& flags : runs) {
        std::vector<std::string> arguments = flags;
        const std::vector<std::string>& given = flags[0] == "-z" ? packed : files;
        arguments.insert(arguments.end(), given.begin(), given.end());
        run_setup setup;
        setup.arguments = arguments;
        const program_result whole = run_acmatch("", feed::file, "", sink::file, setup);
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (rlim_t mib = 4; mib <= 64; mib += 3) {
            setup.address_space = mib << 20U;
            const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
            const std::string what = flags[0] + " " + flags[2] + " at " + std::to_string(mib) + " MiB";
            ASSERT_EQ(r.signal, 0) << what << ": " << r.err;
            ASSERT_TRUE(r.status == 0 || r.status == 2) << what << ": " << r.status;
            if (r.status == 0) {
                EXPECT_EQ(r.err, "") << what;
                const auto differ = std::mismatch(r.out.begin(), r.out.end(), whole.out.begin(), whole.out.end());
                EXPECT_TRUE(r.out == whole.out) << what << ": " << r.out.size() << " bytes against " << whole.out.size()
                                                << ", from byte " << (differ.first - r.out.begin()) << ": "
                                                << std::string(differ.first, std::min(differ.first + 80, r.out.end()));
                continue;
            }
            // Each error line names a file (or the run) and its want of memory;
            // the lines of every other file are there, in order.
            std::set<std::string> failed;
            for (std::size_t at = 0; at < r.err.size();) {
                const std::size_t end = r.err.find('\n', at);
                const std::string line = r.err.substr(at, end - at);
                at = end + 1;
                if (line == "acmatch: out of memory") continue;
                ASSERT_TRUE(line.ends_with(": out of memory") || line.ends_with(": needs more memory than allowed"))
                    << what << ": " << line;
                failed.insert(line.substr(9, line.rfind(": ") - 9));
            }
            if (r.err.find("acmatch: out of memory\n") != std::string::npos) continue;  // the run as a whole
            std::string want;
            for (std::size_t at = 0; at < whole.out.size();) {
                const std::size_t end = whole.out.find('\n', at) + 1;
                const std::string line = whole.out.substr(at, end - at);
                at = end;
                if (failed.count(line.substr(0, line.rfind(':'))) == 0) want += line;
            }
            std::string got;  // a failed file's own count line, if any, left out too
            for (std::size_t at = 0; at < r.out.size();) {
                const std::size_t end = r.out.find('\n', at) + 1;
                const std::string line = r.out.substr(at, end - at);
                at = end;
                if (failed.count(line.substr(0, line.rfind(':'))) == 0) got += line;
            }
            EXPECT_TRUE(got == want) << what << ": " << failed.size() << " failed";
        }
    }
    std::filesystem::remove_all(dir);
}

// Regression: room for patterns was set aside for every two bytes after the
// count, the text's included, so a huge count over a long text asked for
// gigabytes and reported "out of memory" instead of the missing patterns.
TEST(program_stress, a_huge_count_over_a_long_text_reports_the_missing_patterns) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory does not fit such a limit";
    const std::string path = sparse_file("2147483647 ", uint64_t{256} << 20U, " ab ba\n");
    const program_result r = run_acmatch("", feed::file, "", sink::file, {path, rlim_t{2} << 30U, {}, 0, {}, {}});
    expect_error(r, "acmatch: input ended after 2 of 2147483647 patterns\n");
    (void)std::remove(path.c_str());
}

// Regression: a pattern was read whole before its bytes were checked, so
// one of 3 GB of NUL bytes ran out of memory (or took a minute) before
// being refused for its first byte.
TEST(program_stress, a_bad_first_byte_of_a_huge_pattern_is_refused_at_once) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory does not fit such a limit";
    const std::string path = sparse_file("1 abc ", uint64_t{3} << 30U, "\n");
    const auto start = std::chrono::steady_clock::now();
    const program_result r = run_acmatch("", feed::file, "", sink::file, {path, rlim_t{1} << 30U, {}, 0, {}, {}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    expect_error(r, "acmatch: pattern 0 has byte '\\x00' at offset 0; patterns may hold only the letters a-z\n");
    (void)std::remove(path.c_str());
}

// Regression: `acmatch < f 1<>f` overwrote its input as it read it, and
// reported success.
TEST(program_stress, output_into_its_own_input_file_is_refused) {
    const std::string input = "2 ushers he she\n";
    const std::string path = temp_path(".same");
    std::ofstream(path, std::ios::binary) << input;
    const program_result r = run_acmatch("", feed::file, "", sink::input_file, {path, 0, {}, 0, {}, {}});
    expect_error(r, "acmatch: the output file is the input file\n");
    EXPECT_EQ(slurp(path), input);
    (void)std::remove(path.c_str());
}

}  // namespace
