/*
 * Answers the questions behind grep-like output: which names to search, whether and how to paint,
 * and which bytes count as UTF-8. The functions keep no state between calls; GREP_COLORS, TERM and
 * the locale variables are read afresh through one helper that treats unset as empty. Name rules
 * and directory globs share one matching test, so both treat command-line paths alike.
 */
#include "grep_lines.hpp"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <acmatch/detail/unicode.hpp>

namespace acmatch::app {

namespace {

// Whether `glob` matches `name`, or, from the command line, any suffix of
// it that starts after a '/' with a byte other than '/'.
bool glob_matches(const std::string& glob, std::string_view name, bool command_line) {
    // fnmatch needs a terminated string, hence the copy of the view. With flags 0 a '*' also
    // crosses '/', so "src*c" matches "src/lib/a.c" whole.
    const auto matches = [&](std::string_view s) { return ::fnmatch(glob.c_str(), std::string(s).c_str(), 0) == 0; };
    if (matches(name)) return true;
    if (!command_line) return false;
    // For "src/lib/a.c" this tries "lib/a.c", then "a.c"; in "a//b" the suffix "/b" is passed over
    // and "b" tried.
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        if (slash + 1 < name.size() && name[slash + 1] != '/' && matches(name.substr(slash + 1))) return true;
    }
    return false;
}

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

}  // namespace

grep_colors grep_colors::from_environment() {
    grep_colors c{"01;31", "35", "32", "32", "36", true, true};
    std::string_view settings = environment("GREP_COLORS");  // "ms=01;31:fn=35:ne:..."
    while (!settings.empty()) {
        const std::size_t colon = settings.find(':');
        const std::string_view item = settings.substr(0, colon);
        settings = colon == std::string_view::npos ? std::string_view() : settings.substr(colon + 1);
        if (item == "ne") c.erase = false;
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = item.substr(0, equals), value = item.substr(equals + 1);
        // Both keys set one field, so the later item wins: "mt=01;32:ms=" ends with an empty
        // colour and leaves matches unpainted.
        if (key == "ms" || key == "mt") c.match = value;  // mc: context lines, which acmatch does not print
        if (key == "fn") c.file = value;
        if (key == "ln") c.line = value;
        if (key == "bn") c.offset = value;
        if (key == "se") c.separator = value;
    }
    return c;
}

std::string grep_colors::paint(std::string_view what, std::string_view color) const {
    if (!on || color.empty()) return std::string(what);
    const std::string_view erase_line = erase ? "\33[K" : "";
    std::string painted = "\33[";
    painted += color;
    painted += "m";
    painted += erase_line;
    painted += what;
    painted += "\33[m";
    painted += erase_line;
    return painted;
}

bool colors_wanted(file_mode_options::color when, int out_fd) {
    if (when != file_mode_options::color::automatic) return when == file_mode_options::color::always;
    // An unset or empty TERM rules colours out, just as "dumb" does.
    const std::string_view term = environment("TERM");
    return ::isatty(out_fd) == 1 && !term.empty() && term != "dumb";
}

bool locale_is_utf8() {
    std::string_view name = environment("LC_ALL");
    // An empty variable counts as unset, and the first non-empty one decides alone: LC_ALL=C gives
    // false even with LANG=en_US.UTF-8.
    if (name.empty()) name = environment("LC_CTYPE");
    if (name.empty()) name = environment("LANG");
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

bool valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t n = detail::utf8_sequence(bytes, i, code);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool name_chosen(const std::vector<file_mode_options::name_rule>& rules, std::string_view name, bool command_line) {
    if (rules.empty()) return true;
    // With include "*.c", then exclude "a*": "b.h" matches neither and stays out, "a.c" is let in
    // and then put out, "b.c" stays in.
    bool chosen = !rules.front().include;
    for (const file_mode_options::name_rule& rule : rules) {
        if (glob_matches(rule.glob, name, command_line)) chosen = rule.include;
    }
    return chosen;
}

bool directory_skipped(const std::vector<std::string>& globs, std::string_view name, bool command_line) {
    for (const std::string& glob : globs) {
        if (glob_matches(glob, name, command_line)) return true;
    }
    return false;
}

std::vector<std::pair<uint64_t, uint64_t>> painted_marks(std::vector<std::pair<uint64_t, uint64_t>> marks) {
    // Longer first at equal starts, so the pass below can keep the first it meets: (2,4), (0,3),
    // (0,5), (5,6) sort to (0,5), (0,3), (2,4), (5,6), of which (0,5) and (5,6) are picked, since
    // touching ends do not overlap.
    std::sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : x.second > y.second;
    });
    std::vector<std::pair<uint64_t, uint64_t>> picked;
    uint64_t free_from = 0;
    for (const auto& [start, end] : marks) {
        if (start < free_from || end == start) continue;
        picked.emplace_back(start, end);
        free_from = end;
    }
    return picked;
}

}  // namespace acmatch::app
