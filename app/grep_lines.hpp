// The file mode's output in grep's terms, apart from the walk: colors as
// grep paints them, the --include/--exclude rules that choose files by
// name, and what grep takes for a binary file.
//
// A binary file, as grep decides it: a NUL byte among its first
// detail::binary_probe_bytes bytes (grep's first buffer), or, where the locale
// reads UTF-8, a line to be printed that is no valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <utility>

#include "options.hpp"

namespace acmatch::app {

// The SGR sequences grep puts around each part of a line (GREP_COLORS's
// ms, mt, fn, ln, bn, se over grep's defaults; ne leaves out the "\33[K"
// after each); `on` false when not painting. An empty colour leaves its
// part unpainted, the others painted, as grep does.
struct grep_colors {
    std::string match, file, line, offset, separator;
    bool on = false;     // painting at all
    bool erase = true;   // "\33[K" after each sequence (GREP_COLORS's ne: none)

    static grep_colors none() { return {}; }
    // grep's colors, as GREP_COLORS changes them.
    static grep_colors from_environment();

    // `what` in `color` ("\33[...m\33[K" ... "\33[m\33[K"), or as it is
    // when not painting or `color` is empty.
    std::string paint(std::string_view what, std::string_view color) const;
};

// Whether --color=WHEN paints output to `out_fd` (auto: a terminal whose
// TERM is not "dumb").
bool colors_wanted(file_mode_options::color when, int out_fd);

// The leftmost-longest of `marks` ([start, end) in a line, any order) that
// do not overlap, as grep paints a line's matches; empty ones left out.
std::vector<std::pair<uint64_t, uint64_t>> painted_marks(std::vector<std::pair<uint64_t, uint64_t>> marks);

// Whether the locale (LC_ALL, else LC_CTYPE, else LANG) reads UTF-8.
bool locale_is_utf8();

// Whether `bytes` are valid UTF-8 throughout.
bool valid_utf8(std::string_view bytes);

// Whether --include and --exclude let `name` be searched: the last rule
// whose glob matches decides; when none matches, a name is searched unless
// the first rule is an --include. A name from the command line matches
// when any suffix of it after a '/' does (or the whole); a name found in a
// directory, by its base name.
bool name_chosen(const std::vector<file_mode_options::name_rule>& rules, std::string_view name, bool command_line);

// Whether --exclude-dir skips directory `name` (matched as name_chosen matches).
bool directory_skipped(const std::vector<std::string>& globs, std::string_view name, bool command_line);

}  // namespace acmatch::app
