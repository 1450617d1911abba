/*
 * Turns the way a run ended into one message without a line feed, or an empty string when the
 * input was read whole, so emptiness marks success. Counts and the rejection text are taken from
 * the run itself.
 */
#include <string>

#include "run.hpp"

namespace acmatch::app {

std::string error_message(const run_input& run) {
    const std::string count = std::to_string(run.count);
    switch (run.end) {
        case read_end::complete:
            return "";
        case read_end::no_input:
            return "acmatch: no input; expected a count, a text and the patterns";
        case read_end::count_not_number:
            return "acmatch: the first token is not a decimal count; the input must start with the "
                   "number of patterns";
        case read_end::count_out_of_range:
            return "acmatch: the count is out of range; it must be from 0 to 2147483647";
        case read_end::negative_count:
            return "acmatch: the count " + count + " is negative; it must be from 0 to 2147483647";
        case read_end::missing_text:
            return "acmatch: input ended before the text";
        case read_end::missing_patterns:
            return "acmatch: input ended after " + std::to_string(run.patterns_read) + " of " + count +
                   " patterns";
        case read_end::rejected_pattern:
            return "acmatch: " + run.rejection;  // insert's message names the pattern by its id
    }
    // Reached only when run.end holds a value no case lists; with no default label, compilers that
    // warn about unhandled enumerators can still point out a forgotten one.
    return "acmatch: internal error";
}

}  // namespace acmatch::app
