// acmatch: reads a count, a text and the patterns from standard input, builds
// their Aho-Corasick automaton and prints every occurrence of every pattern
// in the text as "START ID" lines; with arguments, searches files for the
// lines of a patterns file, as grep -F does (options.hpp, searcher.hpp).
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>

#include "arguments.hpp"
#include "searcher.hpp"
#include "input_guard.hpp"
#include "report.hpp"

int main(int argc, char** argv) {
    const std::span<const char* const> arguments(argv + (argc > 0 ? 1 : 0),
                                                 static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (const auto answer = acmatch::app::answer_arguments(arguments)) {
        if (answer->file_mode) {
            return acmatch::app::run_file_mode(*answer->file_mode, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
        }
        if (!answer->out.empty()) (void)std::fputs(answer->out.c_str(), stdout);
        if (!answer->error.empty()) (void)std::fprintf(stderr, "%s\n", answer->error.c_str());
        return std::fflush(stdout) == 0 ? answer->status : acmatch::app::exit_error;
    }
    acmatch::app::guard_mapped_input();
    std::string message;
    const int status = acmatch::app::run_program(STDIN_FILENO, STDOUT_FILENO, message);
    if (!message.empty()) (void)std::fprintf(stderr, "%s\n", message.c_str());  // nothing better to do if stderr fails
    return status;
}
