// The command line. Without arguments acmatch reads everything from
// standard input; --help and --version answer wherever they stand; any
// other arguments are the file mode's (options.hpp), and those it does not
// take are refused instead of ignored.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "options.hpp"

namespace acmatch::app {

// What the program does with its arguments, before it reads anything.
struct argument_answer {
    int status = 0;       // the exit status
    std::string out;      // for standard output (--help, --version)
    std::string error;    // the one line for standard error, without its newline
    std::optional<file_mode_options> file_mode;  // when set, run it instead
};

// The answer to `arguments` (argv without the program's name), or nothing
// when there are none and the program reads its input as usual.
std::optional<argument_answer> answer_arguments(std::span<const char* const> arguments);

}  // namespace acmatch::app
