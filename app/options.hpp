// The file mode's options, in the conventions of grep -F:
//
//   acmatch [OPTION]... PATTERNS [FILE]...
//   acmatch [OPTION]... -f PATTERNS_FILE | -e PATTERN ... [FILE]...
//
// One table (option_table) lists every option once: its letter and name,
// its argument, its help line and what it sets. The parser, --help and the
// test that holds the manual page and docs/program.md to it all read it.
// The options are then resolved once into an output_mode, which chooses
// the walk and the printer; nothing after that looks at the flags that
// made it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acmatch::app {

// What the command line asks for. Options that grep has mean what they
// mean to grep.
struct file_mode_options {
    struct pattern_source {
        bool from_file = false;  // `text` names a patterns file ("-": standard input), or is a pattern
        std::string text;
        bool replacements = false;  // from_file: a --replace-file, PATTERN<TAB>REPLACEMENT a line
    };
    // --include and --exclude, in the order given (the last that matches a name decides).
    struct name_rule {
        std::string glob;
        bool include = false;
    };
    enum class names { automatic, always, never };               // -H, -h
    enum class color { never, always, automatic };               // --color=WHEN
    enum class binary_files { binary, text, without_match };     // --binary-files=TYPE, -a, -I
    enum class occurrences { automatic, asked, lines };          // -o, --lines

    std::vector<pattern_source> patterns;  // -f and -e, in order
    std::vector<std::string> files;        // operands; empty: standard input
    bool recursive = false;                // -r
    bool dereference = false;              // -R: -r, following symbolic links
    bool count = false;                    // -c
    bool list = false;                     // -l
    bool list_without = false;             // -L
    bool quiet = false;                    // -q
    bool count_per_pattern = false;        // --count-per-pattern
    bool fold_case = false;                // -i
    bool whole_words = false;              // -w
    bool whole_lines = false;              // -x
    bool invert = false;                   // -v
    bool leftmost_longest = false;         // --leftmost-longest
    bool ids = false;                      // --ids
    bool null = false;                     // -Z
    bool json = false;                     // --json
    occurrences shown = occurrences::automatic;  // -o, --lines
    bool line_numbers = false;             // -n
    bool byte_offsets = false;             // -b
    std::optional<uint64_t> max_count;     // -m NUM
    std::optional<uint64_t> after, before; // -A NUM, -B NUM (-C NUM and -NUM: both)
    std::optional<std::string> group_separator = std::string("--");  // nullopt: --no-group-separator
    bool no_messages = false;              // -s
    binary_files binary = binary_files::binary;
    bool decompress = false;               // -z
    bool line_buffered = false;            // --line-buffered
    names show_names = names::automatic;
    color colors = color::never;
    std::string label = "(standard input)";  // --label
    std::vector<name_rule> name_rules;     // --include, --exclude
    std::vector<std::string> skipped_directories;  // --exclude-dir
    unsigned threads = 0;                  // -j (0: every core)
    std::optional<std::string> replacement;  // --replace=STRING: of every pattern not from a --replace-file
    std::optional<std::string> mask;       // --mask[=CHAR]
    std::optional<std::string> in_place;   // --in-place[=SUFFIX]: the backup's suffix (empty: none)
    // Whether the text is rewritten (--replace, --replace-file or --mask).
    bool rewrites() const;
};

// What each file gives, chosen once from the options.
enum class output_kind {
    occurrences,     // a line per occurrence: START:PATTERN, START ID (--ids) or JSON
    lines,           // grep's lines: the selected ones (and their context), or with -o their occurrences
    counts,          // -c: a count per file
    names_with,      // -l
    names_without,   // -L
    pattern_counts,  // --count-per-pattern
    quiet,           // -q
    rewritten,       // --replace, --replace-file, --mask: each file's text, its occurrences rewritten
};

// The options resolved: what is printed and how files are walked.
struct output_mode {
    output_kind kind = output_kind::occurrences;
    bool by_lines = false;         // walked a window of whole lines at a time (line numbers, lines, -m, -v, -x, context)
    bool every_occurrence = true;  // by lines: each occurrence is needed (else a line's first decides it)
    bool line_text = false;        // lines: the lines themselves (else their occurrences)
    bool invert = false;           // -v: the lines without an occurrence are the selected ones
    bool whole_lines = false;      // -x: a line is selected when it is a pattern
    bool counts_lines = false;     // -c, -l, -L, -q by lines: selected lines, not occurrences
    uint64_t after = 0, before = 0;  // context lines
    bool context = false;          // context asked for (separators between groups, even with -o)
    bool rewrites = false;         // lines: each selected line's occurrences rewritten; rewritten: the text's
    bool in_place = false;         // rewritten: each file replaced by its rewriting, nothing written out
};

// The output mode the options ask for.
output_mode resolve(const file_mode_options& options);

// One entry of the table of options.
struct option_entry {
    char letter;              // 0: a long name only
    std::string_view name;    // without "--"; empty: a letter only
    std::string_view value;   // what its argument is called (empty: none); "[=WHEN]": optional
    std::string_view help;    // its line in --help
    // Sets what it asks for; false with `error` set when `value` is refused.
    bool (*apply)(file_mode_options& o, std::string_view value, std::string& error);
};

// Every option the file mode takes, in --help's order.
std::span<const option_entry> option_table();

// --help's text, made from the table.
std::string help_text();

// What the command line asks for: the file mode's options, or with
// --help or --version anywhere, that answer.
struct parsed_arguments {
    std::optional<file_mode_options> options;
    bool help = false, version = false;
};

// The options in `arguments` (argv without the program's name, not empty),
// or, when they cannot be taken, nothing and the one-line error in `error`.
std::optional<parsed_arguments> parse_file_mode(std::span<const char* const> arguments, std::string& error);

}  // namespace acmatch::app
