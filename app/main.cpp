// acmatch: reads a count, a text and the patterns from standard input, builds
// their Aho-Corasick automaton and prints every occurrence of every pattern
// in the text as "START ID" lines.
#include <unistd.h>

#include <cstdio>
#include <new>
#include <system_error>

#include "fd_reader.hpp"
#include "report.hpp"

int main() {
    std::string message;
    int status = exit_error;
    try {
        const run_input run = read_and_build_fd(STDIN_FILENO);
        status = report_run(run, STDOUT_FILENO, message);
    } catch (const std::bad_alloc&) {
        message = "acmatch: out of memory";
    } catch (const std::system_error& e) {
        message = "acmatch: cannot read standard input: " + lower_first(e.code().message());
    }
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}
