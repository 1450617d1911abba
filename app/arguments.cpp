#include "arguments.hpp"

#include <string_view>

#include "report.hpp"

namespace acmatch::app {

namespace {

constexpr std::string_view usage =
    "usage: acmatch -f PATTERNS_FILE [-e PATTERN]... [OPTION]... [FILE]...\n"
    "       acmatch < INPUT\n"
    "\n"
    "Finds every occurrence of many patterns at once.\n"
    "\n"
    "With arguments, as grep -F does: the patterns are the lines of\n"
    "PATTERNS_FILE (any bytes; CR LF ends a line too; a blank line is the\n"
    "empty pattern, as grep takes it) and\n"
    "each -e PATTERN, ids 0, 1, 2, ... in that order. Each FILE (none, or -:\n"
    "standard input) is searched as raw bytes, and every occurrence, overlapping\n"
    "ones included, is a line FILE:START:PATTERN (FILE left out for a single\n"
    "input), START its 0-based byte offset, in the order of the files given.\n"
    "A name holding a control byte is shown escaped (\\n, \\t, \\r, \\xHH, \\\\).\n"
    "  -f FILE, --file=FILE       patterns, one a line (\"-\": standard input)\n"
    "  -e PATTERN, --regexp=...   more patterns (a line feed separates two)\n"
    "  -r, --recursive            search directories (names in order; with no\n"
    "                             FILE, the working directory)\n"
    "  -i, --ignore-case          letters match in either case, as Unicode folds them\n"
    "  -w, --word-regexp          whole words only (Unicode's word characters,\n"
    "                             read as UTF-8)\n"
    "  --leftmost-longest         at each place the longest, not overlapping\n"
    "                             (what grep -o prints)\n"
    "  --lines                    each line with an occurrence, once, as grep\n"
    "                             prints lines (-o: occurrences again)\n"
    "  -n, --line-number          each line's number before START (or the line)\n"
    "  -b, --byte-offset          with --lines, each line's offset\n"
    "  -c, --count                a count per file: of occurrences, or with\n"
    "                             --lines of lines (grep's -c)\n"
    "  --count-per-pattern        COUNT PATTERN for each pattern found, over\n"
    "                             all files (with -H, per file: FILE:COUNT PATTERN)\n"
    "  -l, --files-with-matches   names of files with an occurrence (each\n"
    "                             file read up to its first one)\n"
    "  -L, --files-without-match  names of files without one\n"
    "  -q, --quiet                nothing written; status 0 at the first occurrence\n"
    "  -m NUM, --max-count=NUM    a file's first NUM lines with an occurrence only\n"
    "                             (nothing after them is read; below 0: no limit)\n"
    "  -H, -h                     FILE shown on every line, or never\n"
    "  -s, --no-messages          no line for a file that cannot be read\n"
    "  -a, --text                 a binary file's occurrences too\n"
    "  -z, --decompress           a gzip, xz, zstd or bzip2 file (told by its\n"
    "                             first bytes) as the bytes it holds\n"
    "  --include=GLOB, --exclude=GLOB, --exclude-dir=GLOB\n"
    "                             files and directories chosen as grep chooses\n"
    "  --color[=WHEN]             occurrences painted as grep paints them:\n"
    "                             always, never, auto (a terminal)\n"
    "  --line-buffered            each line written once its input is walked (so\n"
    "                             to a terminal); a stream is walked as it comes\n"
    "  -j N, --threads=N          walk on N threads (default: every core)\n"
    "  --ids                      START ID instead of START:PATTERN\n"
    "  --json                     one JSON object per occurrence (with -c,\n"
    "                             -l or -L, per file)\n"
    "  -Z, --null                 a NUL byte after each file name, names as\n"
    "                             they are\n"
    "  -F, -o                     taken, as grep's: what acmatch does\n"
    "A binary file (a NUL in its first 96 KiB), or a line to print that is no\n"
    "UTF-8 where the locale reads UTF-8, gives \"acmatch: FILE: binary file\n"
    "matches\" on standard error instead of its lines, unless -a; -c, -l, -L,\n"
    "-q, --json and --count-per-pattern count it as any file. Options that ask\n"
    "for other lines (-c, -l and -L together, --ids with -c, -l, -L, --json or\n"
    "--lines, -Z with --json, --count-per-pattern with -c, -l, -L, --lines,\n"
    "-n or -m) cannot go together.\n"
    "\n"
    "Without arguments: reads from standard input a count N, a text and N\n"
    "patterns over the letters a-z, all separated by whitespace, and prints a\n"
    "line \"START ID\" per occurrence, in the order in which they end; at the\n"
    "same end, longer patterns first.\n"
    "\n"
    "Exit status: 0 some occurrence was found, 1 none, 2 an error (one line on\n"
    "standard error, starting \"acmatch: \"; a file that cannot be read is\n"
    "reported and the search goes on).\n"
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
        return word(0) == "--help" ? argument_answer{exit_found, std::string(usage), "", std::nullopt}
                                   : argument_answer{exit_found, std::string("acmatch ") + ACMATCH_VERSION + "\n", "", std::nullopt};
    }
    argument_answer answer{exit_error, "", "", std::nullopt};
    answer.file_mode = parse_file_mode(arguments, answer.error);
    return answer;
}

}  // namespace acmatch::app
