// The program's second form, in the conventions of grep -F:
//
//   acmatch -f PATTERNS_FILE [-e PATTERN]... [options] [FILE...]
//
// Patterns are lines of bytes (CR LF taken as a line end, a last line
// without one kept, blank lines skipped), ids in the order given. Each FILE
// (none, or "-": standard input; with -r, directories searched, their
// entries in name order) is walked as raw bytes with the automaton built
// once; big files on every core, small ones spread over the cores, and the
// output in the order of the files. Exit status as grep's: 0 something
// found, 1 nothing, 2 an error (a file that cannot be read is reported and
// the run goes on).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace acmatch::app {

// What the command line asks for. Options that grep has mean what they
// mean to grep.
struct file_mode_options {
    struct pattern_source {
        bool from_file = false;  // `text` names a patterns file ("-": standard input), or is a pattern
        std::string text;
    };
    // --include and --exclude, in the order given (the last that matches a name decides).
    struct name_rule {
        std::string glob;
        bool include = false;
    };
    enum class names { automatic, always, never };  // -H, -h
    enum class color { never, always, automatic };  // --color=WHEN

    std::vector<pattern_source> patterns;  // -f and -e, in order
    std::vector<std::string> files;        // operands; empty: standard input
    bool recursive = false;                // -r
    bool count = false;                    // -c: a count per file (of lines with --lines)
    bool list = false;                     // -l: names of files with an occurrence
    bool list_without = false;             // -L: names of files without one
    bool quiet = false;                    // -q: nothing written; status 0 at the first occurrence
    bool count_per_pattern = false;        // --count-per-pattern: COUNT PATTERN for each pattern found
    bool fold_case = false;                // -i
    bool whole_words = false;              // -w
    bool leftmost_longest = false;         // --leftmost-longest
    bool ids = false;                      // --ids: START ID
    bool null = false;                     // -Z: a NUL after each file name
    bool json = false;                     // --json: an object per occurrence
    bool lines = false;                    // --lines: each line with an occurrence, as grep prints lines (-o: occurrences)
    bool line_numbers = false;             // -n
    bool line_offsets = false;             // -b: with --lines, each line's offset (occurrences always have theirs)
    std::optional<uint64_t> max_count;     // -m NUM: a file's first NUM lines with an occurrence only
    bool no_messages = false;              // -s: no line for a file that cannot be read
    bool binary_as_text = false;           // -a: a binary file's lines too
    bool decompress = false;               // -z: .gz, .xz, .zst and .bz2 files read decompressed
    bool line_buffered = false;            // --line-buffered: what a stream gave written as soon as walked (so too to a terminal)
    names show_names = names::automatic;
    color colors = color::never;
    std::vector<name_rule> name_rules;     // --include, --exclude
    std::vector<std::string> skipped_directories;  // --exclude-dir
    unsigned threads = 0;                  // -j: threads (0: every core)

    // Whether any output needs each occurrence's line.
    bool need_lines() const { return lines || line_numbers || max_count.has_value(); }
};

// The options in `arguments` (argv without the program's name, not empty),
// or, when they cannot be taken, the one-line error in `error`.
std::optional<file_mode_options> parse_file_mode(std::span<const char* const> arguments, std::string& error);

// Runs the file mode: lines to `out_fd`, each error's line to `err_fd`.
// Returns the exit status.
int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd);

}  // namespace acmatch::app
