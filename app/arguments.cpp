/*
 * Settles the command line before any input is read: the parse's result becomes text with a
 * status, or options to run.
 */
#include "arguments.hpp"

#include "report.hpp"

namespace acmatch::app {

std::optional<argument_answer> answer_arguments(std::span<const char* const> arguments) {
    if (arguments.empty()) return std::nullopt;
    // Starts as a failure, so a failed parse can return it with only the error filled in.
    argument_answer answer{exit_error, "", "", std::nullopt};
    std::optional<parsed_arguments> parsed = parse_file_mode(arguments, answer.error);
    if (!parsed) return answer;
    if (parsed->help) return argument_answer{exit_found, help_text(), "", std::nullopt};
    if (parsed->version) return argument_answer{exit_found, std::string("acmatch ") + ACMATCH_VERSION + "\n", "", std::nullopt};
    answer.file_mode = std::move(parsed->options);
    return answer;
}

}  // namespace acmatch::app
