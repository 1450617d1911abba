// Runs the built acmatch binary on given stdin bytes and collects what it
// writes and how it exits.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

struct program_result {
    std::string out, err;
    int status = -1;  // exit status, or -1 when killed by a signal
};

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Runs `ACMATCH_BINARY < input > stdout_path 2> err` through the shell;
// `stdout_path` may name a device such as /dev/full.
inline program_result run_acmatch(const std::string& input, const std::string& stdout_path = "") {
    static int serial = 0;
    const std::string base = std::string(::testing::TempDir()) + "acmatch_" + std::to_string(::getpid()) + "_" +
                             std::to_string(serial++);
    const std::string in = base + ".in", out = stdout_path.empty() ? base + ".out" : stdout_path, err = base + ".err";
    std::ofstream(in, std::ios::binary) << input;
    const std::string command = "'" ACMATCH_BINARY "' < '" + in + "' > '" + out + "' 2> '" + err + "'";
    const int raw = std::system(command.c_str());
    program_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (stdout_path.empty()) r.out = slurp(out);
    r.err = slurp(err);
    std::remove(in.c_str());
    std::remove(err.c_str());
    if (stdout_path.empty()) std::remove(out.c_str());
    return r;
}
