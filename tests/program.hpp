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

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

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
enum class sink { file, first_line_then_close };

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
                                  const std::string& stdout_path = "", sink to = sink::file) {
    const std::string in_path = temp_path(".in"), err_path = temp_path(".err");
    const std::string out_path = stdout_path.empty() ? temp_path(".out") : stdout_path;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    if (from == feed::file) std::ofstream(in_path, std::ios::binary) << input;
    if (from == feed::tiny_pipe && ::pipe(in_pipe) != 0) return {};
    if (to == sink::first_line_then_close && ::pipe(out_pipe) != 0) return {};
    (void)::signal(SIGPIPE, SIG_IGN);  // our own writes to a closed pipe must not end the test

    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)::signal(SIGPIPE, SIG_DFL);
        const int in = from == feed::file        ? ::open(in_path.c_str(), O_RDONLY)
                       : from == feed::directory ? ::open("/", O_RDONLY | O_DIRECTORY)
                                                 : in_pipe[0];
        const int out = to == sink::file ? ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : out_pipe[1];
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            if (fd >= 0) ::close(fd);
        }
        ::execl(ACMATCH_BINARY, ACMATCH_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    program_result r;
    std::thread feeder;
    if (from == feed::tiny_pipe) {
        ::close(in_pipe[0]);
        feeder = std::thread(write_in_pieces, in_pipe[1], std::cref(input), 11U, std::size_t{7});
    }
    if (to == sink::first_line_then_close) {
        ::close(out_pipe[1]);
        r.out = read_first_line(out_pipe[0]);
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
    for (const std::string& p : {in_path, err_path}) (void)std::remove(p.c_str());
    if (stdout_path.empty()) (void)std::remove(out_path.c_str());
    return r;
}
