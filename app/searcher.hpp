// The file mode's run: the patterns read and built once, then the targets
// (targets.hpp), a few at a time, through the library's walk over many
// sources (detail::walk_sources), each part of the walk handed to the one
// printer the output mode chose (printers/printer.hpp). Exit status as
// grep's: 0 something selected, 1 nothing, 2 an error (a file that cannot
// be read is reported in its place and the run goes on).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <acmatch/automaton.hpp>
#include <acmatch/rewrite.hpp>
#include <acmatch/detail/lines.hpp>
#include <acmatch/detail/sources.hpp>
#include "grep_lines.hpp"
#include "options.hpp"
#include "ordered_output.hpp"
#include "targets.hpp"

namespace acmatch::app {

// What the run shares with its printers' parts. Everything is set before
// the walk but the chunk's fields, which each chunk of targets sets anew.
struct run_state {
    run_state(const file_mode_options& o, int in, int out, int err);

    const file_mode_options& options;
    const output_mode mode;
    const int in_fd, out_fd, err_fd;
    std::vector<std::string> patterns;
    std::vector<std::optional<std::string>> replacements;  // by id, when the text is rewritten
    std::optional<rewrite_rule> rule;                       // the rewriting, when asked for
    std::optional<automaton> built;
    std::optional<detail::line_tails> tails;  // each id's end of an occurrence's line
    ordered_output out;
    const grep_colors colors;
    std::vector<std::string> painted_tails;   // painting occurrences: ":PATTERN\n" painted, by id
    // -x without -i: the patterns themselves, and which lengths they have
    // (most lines are of none, and are not hashed).
    std::unordered_set<std::string_view> pattern_set;
    std::vector<bool> pattern_lengths;
    bool is_pattern(std::string_view line) const {
        return line.size() < pattern_lengths.size() && pattern_lengths[line.size()] && pattern_set.contains(line);
    }
    detail::line_need need = detail::line_need::occurrences;  // by lines: what each window's walk finds
    bool show_names = false;
    bool line_buffered = false;   // lines written after each window (--line-buffered, a terminal)
    bool check_binary = false;    // a file whose first bytes hold a NUL is binary
    bool check_text = false;      // a line to write that is no UTF-8 ends the file as binary
    bool patterns_text = true;    // every pattern is UTF-8 (else -o checks each)
    std::atomic<bool> found{false};
    std::atomic<bool> failed{false};

    // The chunk of targets being walked; its parts are numbered from first_part.
    std::span<const target> targets;
    std::size_t first_part = 0;
    std::atomic<std::size_t> parts_used{0};  // of this chunk
    std::vector<std::atomic<uint64_t>> counts;  // by target: occurrences (or lines) seen
    std::vector<std::atomic<bool>> binary;      // by target: its first bytes mark it binary
    std::vector<std::atomic<bool>> no_text;     // by target: a line to write was no text, and was left out
    std::optional<detail::source_stops> stops;

    // A line on standard error now.
    void say(const std::string& line) const;
    // Stops the output after a part failed with `e` (the first kept: the
    // run then ends with its line and status 2, whatever other threads
    // throw once the output has stopped).
    void abandon(std::exception_ptr e);
    std::exception_ptr abandoned() const;
    // A target's failure, on standard error in its place among the lines.
    void note_failure(std::size_t part, const target& t, const std::string& reason);

    // What comes before START (or the line) in a line of `t`: its name
    // and ':' when names are shown (painted), or JSON's start.
    std::string prefix_of(const target& t) const;
    // A target's name as its lines show it (as it is with -Z), painted.
    std::string name_of(const target& t) const;
    // What follows a name: ':' painted, or a NUL with -Z; '-' for context lines.
    std::string end_of_name(char separator = ':') const;

private:
    mutable std::mutex abandon_lock_;
    std::exception_ptr abandoned_;
};

// Target `i` of the chunk opened for the walk: read decompressed with -z,
// checked for being binary, walked by lines where the mode asks.
detail::opened_text open_target(run_state& run, std::size_t i);

// Runs the file mode: lines to `out_fd`, each error's line to `err_fd`.
// Returns the exit status.
int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd);

}  // namespace acmatch::app
