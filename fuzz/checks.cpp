#include "checks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "fd_reader.hpp"
#include "naive.hpp"
#include "report.hpp"
#include "stream_reader.hpp"

namespace {

template <class value>
void differ(std::string& report, const char* what, const value& fast, const value& reference) {
    if (!(fast == reference)) report += std::string(what) + " differs; ";
}

}  // namespace

int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("acmatch-check", 0);
    if (fd < 0) return -1;
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string file_contents(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    for (ssize_t n = 0; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
    return out;
}

read_outcome read_with_reference(const std::string& input) {
    std::istringstream in(input);
    read_outcome r{read_and_build(in), ""};
    in.clear();
    r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

read_outcome read_fast_from(int fd, const std::string& input) {
    uint64_t consumed = 0;
    read_outcome r{read_and_build_fd(fd, &consumed), ""};
    r.rest = input.substr(consumed);
    return r;
}

read_outcome read_fast_from_file(const std::string& input) {
    const int fd = memory_file(input);
    read_outcome r = read_fast_from(fd, input);
    ::close(fd);
    return r;
}

std::string compare_reads(const read_outcome& fast, const read_outcome& reference) {
    std::string report;
    differ(report, "count", fast.run.count, reference.run.count);
    differ(report, "text", fast.run.text, reference.run.text);
    differ(report, "patterns", fast.run.patterns, reference.run.patterns);
    differ(report, "end", fast.run.end, reference.run.end);
    differ(report, "patterns read", fast.run.patterns_read, reference.run.patterns_read);
    differ(report, "rejection", fast.run.rejection, reference.run.rejection);
    differ(report, "pattern count", fast.run.automaton.pattern_count, reference.run.automaton.pattern_count);
    differ(report, "unread rest", fast.rest, reference.rest);
    return report;
}

bool small_enough_to_check(std::string_view input) {
    // The whole input: a count may carry any number of leading zeros.
    std::istringstream in{std::string(input)};
    int count = 0;
    in >> count;
    return !in || count <= 5000;
}

std::string check_reader(std::string_view input) {
    if (!small_enough_to_check(input)) return "";
    const std::string bytes(input);
    return compare_reads(read_fast_from_file(bytes), read_with_reference(bytes));
}

std::string check_program(std::string_view input) {
    if (!small_enough_to_check(input)) return "";
    const int in = memory_file(input), out = memory_file("");
    std::string message;
    const int status = run_program(in, out, message);
    const std::string written = file_contents(out);
    ::close(in);
    ::close(out);

    const read_outcome reference = read_with_reference(std::string(input));
    std::string expected_message = error_message(reference.run);
    std::string expected_out;
    int expected_status = exit_error;
    if (expected_message.empty()) {
        expected_out = naive_lines(reference.run.patterns, reference.run.text);
        expected_status = expected_out.empty() ? exit_none : exit_found;
    }
    std::string report;
    differ(report, "exit status", status, expected_status);
    differ(report, "error message", message, expected_message);
    differ(report, "output", written, expected_out);
    return report;
}

int fuzz_one(std::string (*check)(std::string_view), const uint8_t* data, std::size_t size, const char* what) {
    const std::string problem = check({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        (void)std::fprintf(stderr, "%s disagrees with the reference: %s\n", what, problem.c_str());
        std::abort();
    }
    return 0;
}
