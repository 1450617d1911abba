// acmatch: reads a count, a text and the patterns from standard input, builds
// their Aho-Corasick automaton and prints every occurrence of every pattern
// in the text as "START ID" lines.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>

#include "report.hpp"
#include "stream_reader.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    std::string message;
    int status = exit_error;
    try {
        const run_input run = read_and_build(std::cin);
        status = report_run(run, STDOUT_FILENO, message);
    } catch (const std::bad_alloc&) {
        message = "acmatch: out of memory";
    }
    if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}
