#include "arguments.hpp"

#include <string_view>

#include <acmatch/detail/escape.hpp>

#include "report.hpp"

namespace acmatch::app {

namespace {

constexpr std::string_view usage =
    "usage: acmatch < INPUT\n"
    "\n"
    "Finds every occurrence of many patterns in one text at once. acmatch takes\n"
    "no arguments: it reads from standard input a count N, a text and N patterns\n"
    "over the letters a-z, all separated by whitespace.\n"
    "\n"
    "Output: one line \"START ID\" per occurrence, overlapping ones included:\n"
    "START is the 0-based byte offset where it begins in the text, ID the\n"
    "pattern's 0-based position in the input. Lines come in the order in which\n"
    "occurrences end; at the same end, longer patterns first.\n"
    "\n"
    "Exit status: 0 some occurrence was found, 1 none, 2 an error (one line on\n"
    "standard error, starting \"acmatch: \").\n"
    "\n"
    "  acmatch --help     this text\n"
    "  acmatch --version  the version\n"
    "\n"
    "See man acmatch for the input's rules, the errors and the limits.\n";

}  // namespace

std::optional<argument_answer> answer_arguments(std::span<const char* const> arguments) {
    if (arguments.empty()) return std::nullopt;
    const auto word = [&](std::size_t i) { return std::string_view(arguments[i] == nullptr ? "" : arguments[i]); };
    const bool known = word(0) == "--help" || word(0) == "--version";
    if (known && arguments.size() == 1) {
        return word(0) == "--help" ? argument_answer{exit_found, std::string(usage), ""}
                                   : argument_answer{exit_found, std::string("acmatch ") + ACMATCH_VERSION + "\n", ""};
    }
    // The first argument it does not take: after --help or --version, the next.
    const std::string_view unknown = word(known ? 1 : 0);
    return argument_answer{exit_error, "",
                           "acmatch: unknown argument " + detail::quote_bytes(unknown) +
                               "; acmatch takes no arguments and reads the count, the text and the patterns "
                               "from standard input"};
}

}  // namespace acmatch::app
