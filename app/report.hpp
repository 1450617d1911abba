// The program's answer for a run that was read and built: every occurrence of
// every pattern in the text as "START ID" lines, and the exit status.
#pragma once

#include <string>

#include <acmatch/options.hpp>
#include "run.hpp"

namespace acmatch::app {

// Exit statuses, as grep has them.
inline constexpr int exit_found = 0;
inline constexpr int exit_none = 1;
inline constexpr int exit_error = 2;

// Writes the occurrences of `run` to `out_fd` and returns the exit status;
// when it is exit_error, `message` holds the one-line error for stderr and
// nothing has been written for an input error. `options` steer the walk
// (tests force each path through them; the program keeps the defaults).
int report_run(const run_input& run, int out_fd, std::string& message, const walk_options& options = {});

// What report_guessed returns when the run's text, taken on trust
// (run_input::reread_from), proves not to be one token: the input must be
// read again, forward. Nothing has been written then.
inline constexpr int read_again = -1;

// report_run for a run whose text's end was taken on trust: nothing is
// written unless the whole text holds no whitespace (see report.cpp).
int report_guessed(const run_input& run, int out_fd, std::string& message, const walk_options& options = {});

// The whole program: reads and builds from `in_fd`, reports to `out_fd`,
// and returns the exit status; on exit_error `message` holds the one-line
// error for stderr (out of memory and read errors included). Refuses, before
// reading, an output that is the input file where lines could overwrite
// input not yet read.
int run_program(int in_fd, int out_fd, std::string& message, const walk_options& options = {});

// A system error's reason as a message wants it: "no space left on device".
std::string lower_first(std::string reason);

}  // namespace acmatch::app
