/*
 * Splits text into patterns at newlines, under two rules that differ on empty input, a final
 * newline and carriage returns.
 */
#include <acmatch/detail/pattern_lines.hpp>

namespace acmatch::detail {

// A final newline adds no empty line, but blank lines inside are kept: "a\r\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> pattern_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

// Newlines separate rather than end patterns: "" gives one empty pattern, "a\n" gives "a" and "",
// and '\r' stays.
std::vector<std::string> pattern_argument(std::string_view argument) {
    std::vector<std::string> patterns;
    for (;;) {
        const std::size_t end = argument.find('\n');
        patterns.emplace_back(argument.substr(0, end));
        if (end == std::string_view::npos) return patterns;
        argument.remove_prefix(end + 1);
    }
}

}  // namespace acmatch::detail
