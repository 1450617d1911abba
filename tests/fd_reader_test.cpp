// The fast reader against the reference reader: identical results on tricky
// and random inputs, from a file and from a pipe that delivers tiny pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <random>
#include <sstream>
#include <thread>

#include "fd_reader.hpp"
#include "input_guard.hpp"
#include "report.hpp"
#include "fuzz/checks.hpp"
#include "pieces.hpp"
#include "reader_cases.hpp"
#include "stream_reader.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

// Delivers the input through a pipe in pieces of 1 to `max_piece` bytes.
read_outcome read_fast_from_pipe(const std::string& input, unsigned seed, std::size_t max_piece) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer(write_in_pieces, fds[1], std::cref(input), seed, max_piece);
    read_outcome r = read_fast_from(fds[0], input);
    // The reader may stop early; drain so the writer finishes.
    char sink[4096];
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
    writer.join();
    close(fds[0]);
    return r;
}

void expect_same(const read_outcome& fast, const read_outcome& reference) {
    EXPECT_EQ(compare_reads(fast, reference), "");
}

std::string printable(const std::string& input) {
    std::ostringstream s;
    for (const char c : input) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) s << c;
        else s << "\\x" << std::hex << int{b} << std::dec;
    }
    return s.str();
}

TEST(fd_reader, agrees_on_tricky_inputs) {
    for (const auto& c : reader_cases()) {
        SCOPED_TRACE(c.name);
        const read_outcome reference = read_with_reference(c.input);
        expect_same(read_fast_from_file(c.input), reference);
        expect_same(read_fast_from_file(c.input, false), reference);
        expect_same(read_fast_from_pipe(c.input, 1, 3), reference);
    }
}

// Random bytes drawn mostly from what the reader treats specially.
std::string random_input(std::mt19937& rng) {
    static const std::string pieces[] = {"0123456789", "+-", "abcxyz", " \t\n\v\f\r", std::string(1, '\0'),
                                         "!#.,;Q_", "\x80\xa0\xe9\xff"};
    std::string s;
    if (rng() % 4 != 0) {
        const char* signs[] = {"", "+", "-", "00"};
        // Small counts, or counts beyond the 32-bit range (a large count in
        // range would have the reader set aside a list of that many patterns).
        const uint64_t count = rng() % 3 == 0 ? 2147483648ULL + rng() % 100000000000ULL : rng() % 6;
        s += signs[rng() % 4] + std::to_string(count) + " ";
    }
    const std::size_t length = rng() % 40;
    for (std::size_t i = 0; i < length; ++i) {
        const std::string& from = pieces[rng() % (rng() % 2 == 0 ? 7 : 4)];
        s += from[rng() % from.size()];
    }
    return s;
}

TEST(fd_reader, agrees_on_random_inputs) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 20000; ++round) {
        const std::string input = random_input(rng);
        SCOPED_TRACE(printable(input));
        const read_outcome reference = read_with_reference(input);
        expect_same(read_fast_from_file(input), reference);
        expect_same(read_fast_from_file(input, false), reference);
        if (round % 10 == 0) expect_same(read_fast_from_pipe(input, static_cast<unsigned>(round), 4), reference);
        if (HasFailure()) return;
    }
}

TEST(fd_reader, agrees_across_chunk_boundaries) {
    // Tokens and whitespace runs that straddle the reader's 1 MiB chunks.
    std::mt19937 rng(7);
    std::string input = "3 " + std::string((1U << 20U) - 3, 'a') + "  \n" + std::string(1U << 20U, 'b');
    input += std::string(1U << 20U, ' ') + "ab \r\n ba";
    const read_outcome reference = read_with_reference(input);
    EXPECT_EQ(reference.run.end, read_end::complete);
    expect_same(read_fast_from_file(input), reference);
    expect_same(read_fast_from_file(input, false), reference);
    expect_same(read_fast_from_pipe(input, 3, 70000), reference);
}

TEST(fd_reader, a_mapped_file_lends_its_text_without_a_copy) {
    const std::string text(100'000, 'q');
    const int fd = memory_file("2 " + text + " a b");
    const run_input run = read_and_build_fd(fd);
    ::close(fd);
    ASSERT_EQ(run.text(), text);
    const std::string_view mapped = run.mapping.bytes;
    EXPECT_GE(run.text().data(), mapped.data());
    EXPECT_LE(run.text().data() + run.text().size(), mapped.data() + mapped.size());
    EXPECT_TRUE(run.text_copy.empty());
}

// Resident bytes of the mapping that starts at `start`, from /proc/self/smaps.
std::size_t resident_bytes(const void* start) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (std::isxdigit(static_cast<unsigned char>(line[0])) != 0 && std::isupper(static_cast<unsigned char>(line[0])) == 0 &&
            line.find('-') < line.find(' ')) {  // "start-end perms ...", not "Rss:   12 kB"
            inside = std::stoull(line.substr(0, line.find('-')), nullptr, 16) == reinterpret_cast<std::uintptr_t>(start);
        } else if (inside && line.rfind("Rss:", 0) == 0) {
            return std::stoull(line.substr(4)) * 1024;
        }
    }
    ADD_FAILURE() << "no mapping at " << start;
    return 0;
}

// The pages behind patterns already read are let go during the read: what
// stays of the mapped input is the text, while the patterns come out as the
// reference reader reads them.
TEST(fd_reader, lets_go_of_read_patterns_and_keeps_the_text) {
    std::mt19937 rng(11);
    std::vector<std::string> words(40);
    for (auto& w : words) w = std::string(1 + rng() % 40, static_cast<char>('a' + rng() % 26));
    const std::string text(50'000, 't');
    std::string input = "300000 " + text;
    for (int i = 0; i < 300'000; ++i) input += ' ' + words[rng() % words.size()];  // about 6 MB
    const read_outcome reference = read_with_reference(input);
    ASSERT_EQ(reference.run.end, read_end::complete);
    const int fd = memory_file(input);
    const read_outcome mapped = read_fast_from(fd, input);
    ::close(fd);
    expect_same(mapped, reference);
    ASSERT_FALSE(mapped.run.mapping.bytes.empty());
    EXPECT_EQ(mapped.run.text(), text);
    EXPECT_LT(resident_bytes(mapped.run.mapping.bytes.data()), text.size() + (64U << 10U));
}

TEST(fd_reader, a_file_read_from_the_middle_maps_from_a_page_start) {
    // Whatever comes before the file position is not input.
    for (const std::size_t skip : {1UL, 4095UL, 4096UL, 5000UL}) {
        const std::string input = "2 ushers he she";
        const int fd = memory_file(std::string(skip, '9') + input);
        ::lseek(fd, static_cast<off_t>(skip), SEEK_SET);
        read_outcome fast = read_fast_from(fd, input);
        ::close(fd);
        expect_same(fast, read_with_reference(input));
        EXPECT_EQ(fast.run.text(), "ushers") << skip;
    }
}

// A long text is walked from the file (a short read tells that it shrank),
// a shorter one through the mapping (the guard turns SIGBUS into the
// message); either way: the message and exit status 2, as main gives them.
TEST(fd_reader, a_file_that_shrinks_during_the_run_ends_it_with_a_message) {
    for (const std::size_t text_bytes : {std::size_t{4} << 20U, std::size_t{512} << 10U}) {
        const std::string path = "/tmp/acmatch_shrink_" + std::to_string(::getpid());
        std::ofstream(path) << "1 " << std::string(text_bytes, 'a') << " ab\n";
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t child = fork();
        if (child == 0) {
            ::dup2(err[1], STDERR_FILENO);
            guard_mapped_input();
            const int in = ::open(path.c_str(), O_RDWR);
            const run_input run = read_and_build_fd(in);
            (void)::ftruncate(in, 0);  // the pages of the text are gone
            std::string message;
            const int out = ::open("/dev/null", O_WRONLY);
            if (report_run(run, out, message) != exit_error) ::_exit(4);
            message += '\n';
            (void)!::write(STDERR_FILENO, message.data(), message.size());
            ::_exit(2);
        }
        ::close(err[1]);
        char buffer[256] = {};
        const ssize_t n = ::read(err[0], buffer, sizeof buffer - 1);
        ::close(err[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::remove(path.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ", text of " << text_bytes;
        EXPECT_EQ(WEXITSTATUS(status), 2) << text_bytes;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), input_fault_message)
            << text_bytes;
    }
}

// Past its first 256 KiB, a mapped text's end is found by reading the file:
// ends at every distance from that edge and past 1 MiB reads agree with the
// reference reader.
TEST(fd_reader, finds_the_end_of_a_long_mapped_text_by_reading_the_file) {
    for (const std::size_t length : {std::size_t{256} << 10U, (std::size_t{256} << 10U) + 1, std::size_t{3} << 20U,
                                     (std::size_t{5} << 20U) + 12345}) {
        std::string text(length, 'a');
        for (std::size_t i = 0; i < length; i += 4099) text[i] = 'b';
        const std::string input = "2 " + text + "\tab\n ba";
        const read_outcome fast = read_fast_from_file(input);
        expect_same(fast, read_with_reference(input));
        EXPECT_EQ(fast.run.text().size(), length);
        EXPECT_EQ(fast.run.text_fd >= 0, true) << length;
    }
}

TEST(fd_reader, reports_a_failed_read) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    EXPECT_THROW(read_and_build_fd(fds[0]), std::system_error);  // closed descriptor: EBADF
    close(fds[1]);
}

}  // namespace
