// Runs the built acmatch binary on given stdin bytes and collects what it
// writes, how it ends and its peak memory. Standard input can come from a
// file, from a pipe fed in tiny pieces, or be a directory (unreadable); standard output can go to a file,
// to a device such as /dev/full, or to a pipe that is closed after the first
// line, as `| head -1` does.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pieces.hpp"

#ifndef ACMATCH_BINARY
#error "ACMATCH_BINARY names the program under test"
#endif

struct program_result {
    std::string out, err;
    int status = -1;        // exit status, or -1 when ended by a signal
    int signal = 0;         // the ending signal, if any
    long peak_rss_kib = 0;  // the program's peak resident memory
};

enum class feed { file, tiny_pipe, directory };  // directory: stdin that cannot be read
// first_line_then_close: a pipe closed after the first line, as `| head -1`
// does; slow_reader: a pipe read whole only after a second, as a busy
// reader does; input_file: the input file, opened for reading and writing
// from its start (1<>file).
enum class sink { file, first_line_then_close, slow_reader, input_file };

// More about a run: all defaults leave it as run_acmatch describes.
struct run_setup {
    std::string input_path;      // stdin: this existing file, and `input` is ignored
    rlim_t address_space = 0;    // the program's RLIMIT_AS in bytes (0: none)
    std::vector<std::string> arguments;  // the program's arguments (none: as users run it)
    unsigned time_limit = 0;     // seconds after which the program is killed (SIGALRM; 0: none)
    std::string directory;       // the program's working directory (empty: the test's)
    std::string program;         // another program to run the same way (found on PATH), such as grep
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string temp_path(const char* suffix) {
    static int serial = 0;
    return "/tmp/acmatch_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + suffix;
}

// Reads from `fd` up to and including the first newline, then closes it.
inline std::string read_first_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    ::close(fd);
    return line;
}

inline program_result run_acmatch(const std::string& input, feed from = feed::file,
                                  const std::string& stdout_path = "", sink to = sink::file,
                                  const run_setup& setup = {}) {
    const bool given_file = !setup.input_path.empty();
    const std::string in_path = given_file ? setup.input_path : temp_path(".in"), err_path = temp_path(".err");
    const std::string out_path = stdout_path.empty() ? temp_path(".out") : stdout_path;
    const bool to_pipe = to == sink::first_line_then_close || to == sink::slow_reader;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (from == feed::file && !given_file) std::ofstream(in_path, std::ios::binary) << input;
    if (from == feed::tiny_pipe && ::pipe(in_pipe) != 0) return {};
    if (to_pipe && ::pipe(out_pipe) != 0) return {};
    (void)::signal(SIGPIPE, SIG_IGN);  // our own writes to a closed pipe must not end the test

    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)::signal(SIGPIPE, SIG_DFL);
        const int in = from == feed::file        ? ::open(in_path.c_str(), O_RDONLY)
                       : from == feed::directory ? ::open("/", O_RDONLY | O_DIRECTORY)
                                                 : in_pipe[0];
        const int out = to == sink::file         ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                        : to == sink::input_file ? ::open(in_path.c_str(), O_RDWR)
                                                 : out_pipe[1];
        if (setup.address_space != 0) {
            const rlimit limit{setup.address_space, setup.address_space};
            (void)::setrlimit(RLIMIT_AS, &limit);
        }
        if (setup.time_limit != 0) (void)::alarm(setup.time_limit);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!setup.directory.empty() && ::chdir(setup.directory.c_str()) != 0) ::_exit(126);
        for (const int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            if (fd >= 0) ::close(fd);
        }
        const char* const program = setup.program.empty() ? ACMATCH_BINARY : setup.program.c_str();
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& a : setup.arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(program, argv.data());
        ::_exit(127);
    }
    program_result r;
    std::thread feeder;
    if (from == feed::tiny_pipe) {
        ::close(in_pipe[0]);
        feeder = std::thread(write_in_pieces, in_pipe[1], std::cref(input), 11U, std::size_t{7});
    }
    if (to_pipe) ::close(out_pipe[1]);
    if (to == sink::first_line_then_close) r.out = read_first_line(out_pipe[0]);
    if (to == sink::slow_reader) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        char chunk[1 << 16];
        for (ssize_t n = 0; (n = ::read(out_pipe[0], chunk, sizeof chunk)) > 0;) r.out.append(chunk, static_cast<std::size_t>(n));
        ::close(out_pipe[0]);
    }
    int raw = 0;
    rusage usage{};
    ::wait4(pid, &raw, 0, &usage);
    if (feeder.joinable()) feeder.join();
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    r.peak_rss_kib = usage.ru_maxrss;
    if (to == sink::file && stdout_path.empty()) r.out = slurp(out_path);
    r.err = slurp(err_path);
    if (!given_file) (void)std::remove(in_path.c_str());
    (void)std::remove(err_path.c_str());
    if (stdout_path.empty()) (void)std::remove(out_path.c_str());
    return r;
}
