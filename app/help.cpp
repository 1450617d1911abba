// --help's text: a head, a line or two for each option of the table
// (options.cpp), then the rest of the program in a few lines.
#include <string>
#include <string_view>

#include "options.hpp"

namespace acmatch::app {

namespace {

// `text` cut into lines of at most `width` bytes after an indent of `indent`.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t first_used, std::size_t width) {
    std::string out;
    // Counts bytes from the start of the line, indent included, so `width` bounds the whole line;
    // the first line starts at `first_used` because the caller has already written that much.
    std::size_t used = first_used;
    bool line_start = true;
    while (!text.empty()) {
        // Two spaces in a row give an empty word, which keeps both in the line; a single space at
        // the end of the text is dropped.
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 is the space before the word. With width 79 and 70 used, an 8-byte word ends at 79
        // and stays, a 9-byte one moves down. A word too long for a whole line is not cut and runs
        // past the width.
        if (!line_start && used + 1 + word.size() > width) {
            out.append(1, '\n').append(indent, ' ');
            used = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++used;
        }
        out += word;
        used += word.size();
        line_start = false;
    }
    // Empty text still yields the newline, so the option's line is ended.
    return out + '\n';
}

}  // namespace

// Builds the text anew on each call, with the options in table order, so a row added to
// option_table() shows up with no change here.
std::string help_text() {
    std::string out =
        "usage: acmatch [OPTION]... PATTERNS [FILE]...\n"
        "       acmatch [OPTION]... -f PATTERNS_FILE | -e PATTERN ... [FILE]...\n"
        "       acmatch < INPUT\n"
        "\n"
        "Finds every occurrence of many patterns at once, as grep -F does: the\n"
        "patterns are the lines of PATTERNS (or of each -e PATTERN and -f FILE),\n"
        "any bytes, ids 0, 1, 2, ... in that order. Each FILE (none, or -:\n"
        "standard input) is searched as raw bytes, and every occurrence,\n"
        "overlapping ones included, is a line FILE:START:PATTERN (FILE left out\n"
        "for a single input), START its 0-based byte offset, in the order of the\n"
        "files given. A name holding a control byte is shown escaped (\\n, \\t,\n"
        "\\r, \\xHH, \\\\) in every line, unless -Z.\n"
        "\n";
    constexpr std::size_t column = 30, width = 79;
    for (const option_entry& e : option_table()) {
        std::string head = "  ";
        // A letter of 0 or an empty name marks a form the option lacks: 'x', "long" and value "N"
        // give "  -x, --long=N", without the name "  -x N".
        if (e.letter != 0) head.append(1, '-').append(1, e.letter);
        if (e.letter != 0 && !e.name.empty()) head += ", ";
        if (!e.name.empty()) head += "--" + std::string(e.name);
        if (!e.value.empty()) {
            // A value that starts with '[' follows directly, so it carries its own separator:
            // "[=N]" gives "--long[=N]".
            if (!e.value.starts_with('[')) head.append(1, e.name.empty() ? ' ' : '=');
            head.append(e.value);
        }
        // A head of 28 bytes leaves two spaces before the help; from 29 on it gets its own line,
        // which also keeps column - head.size() below from wrapping around.
        if (head.size() + 1 >= column) {
            out.append(head).append(1, '\n').append(column, ' ');
        } else {
            out += head + std::string(column - head.size(), ' ');
        }
        out += wrapped(e.help, column, column, width);
    }
    out +=
        "\n"
        "A binary file (a NUL in its first 96 KiB), or a line to print that is no\n"
        "UTF-8 where the locale reads UTF-8, gives \"acmatch: FILE: binary file\n"
        "matches\" on standard error instead of its lines, unless -a. Options that\n"
        "ask for other lines (-c, -l and -L together; --ids or --json with lines;\n"
        "-v or context with occurrences' forms; --count-per-pattern with a line\n"
        "mode) cannot go together.\n"
        "\n"
        "Without arguments: reads from standard input a count N, a text and N\n"
        "patterns over the letters a-z, all separated by whitespace, and prints a\n"
        "line \"START ID\" per occurrence, in the order in which they end; at the\n"
        "same end, longer patterns first.\n"
        "\n"
        "Exit status: 0 some line selected (or occurrence found), 1 none, 2 an\n"
        "error (one line on standard error, starting \"acmatch: \"; a file that\n"
        "cannot be read is reported in its place and the search goes on).\n"
        "\n"
        "See man acmatch for the input's rules, the errors and the limits.\n";
    return out;
}

}  // namespace acmatch::app
