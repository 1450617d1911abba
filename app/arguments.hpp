// The command line. acmatch reads everything from standard input and takes
// no arguments; --help and --version answer as users expect, and anything
// else is refused instead of ignored.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace acmatch::app {

// What the program does with its arguments, before it reads anything.
struct argument_answer {
    int status = 0;       // the exit status
    std::string out;      // for standard output (--help, --version)
    std::string error;    // the one line for standard error, without its newline
};

// The answer to `arguments` (argv without the program's name), or nothing
// when there are none and the program reads its input as usual.
std::optional<argument_answer> answer_arguments(std::span<const char* const> arguments);

}  // namespace acmatch::app
