// acmatch: reads a count, a text and the patterns from standard input, builds
// their Aho-Corasick automaton and prints every occurrence of every pattern
// in the text as "START ID" lines.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "input_guard.hpp"
#include "report.hpp"

int main() {
    acmatch::app::guard_mapped_input();
    std::string message;
    const int status = acmatch::app::run_program(STDIN_FILENO, STDOUT_FILENO, message);
    if (!message.empty()) (void)std::fprintf(stderr, "%s\n", message.c_str());  // nothing better to do if stderr fails
    return status;
}
