// Which lines of a window are selected, as grep selects them: those
// holding an occurrence, or with -x those that are a pattern, or with -v
// the others. The window's walk found what run.need asked: which lines
// hold an occurrence, every occurrence, or nothing (-x: each line looked
// up among the patterns).
#pragma once

#include <cstring>
#include <span>
#include <string_view>

#include <acmatch/detail/line_walk.hpp>
#include "searcher.hpp"

namespace acmatch::app {

// A line of a window: [begin, end) of its bytes, its line feed after end.
struct window_line {
    std::size_t begin = 0, end = 0;
    std::span<const detail::window_occurrence> found;  // line_need::occurrences: its occurrences (-x: those spanning it)
};

// Where the line starting at `from` of `bytes` ends (its line feed, or the end).
inline std::size_t line_end(std::string_view bytes, std::size_t from) {
    const void* feed = std::memchr(bytes.data() + from, '\n', bytes.size() - from);
    return feed == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
}

// Calls fn(line) for each selected line of `w`, in order, while fn returns true.
template <class fn_type>
void each_selected(const run_state& run, const detail::line_window& w, fn_type&& fn) {
    const std::string_view b = w.bytes;
    const bool invert = run.mode.invert;
    if (run.need == detail::line_need::none) {  // -x: the line is a pattern, or not
        for (std::size_t at = 0; at < b.size();) {
            const std::size_t e = line_end(b, at);
            if (run.is_pattern(b.substr(at, e - at)) != invert && !fn(window_line{at, e, {}})) return;
            at = e + 1;
        }
        return;
    }
    // The lines holding an occurrence (-x: one that spans the line), in order,
    // as next_holding gives them.
    std::size_t k = 0;
    const auto next_holding = [&](window_line& line) {
        if (run.need == detail::line_need::lines) {
            if (k == w.holding.size()) return false;
            line = {w.holding[k], line_end(b, w.holding[k]), {}};
            ++k;
            return true;
        }
        while (k < w.found.size()) {
            // The occurrences of one line: they come by end, and none crosses a line.
            const std::size_t first = k;
            const std::size_t s = w.found[k].start;
            const std::size_t begin = s == 0 ? 0 : b.rfind('\n', s - 1) + 1;  // npos + 1 is 0
            const std::size_t e = line_end(b, std::min(s, b.size()));
            while (k < w.found.size() && w.found[k].end <= e && w.found[k].start >= begin) ++k;
            std::span<const detail::window_occurrence> in_line = w.found.subspan(first, k - first);
            if (s == b.size() && b.ends_with('\n')) continue;  // the empty pattern's after the last line feed: the next window's
            if (run.mode.whole_lines) {
                // At the line's end the longest (the whole line) come first.
                std::size_t n = 0;
                while (n < in_line.size() && !(in_line[n].start == begin && in_line[n].end == e)) ++n;
                std::size_t m = n;
                while (m < in_line.size() && in_line[m].start == begin && in_line[m].end == e) ++m;
                if (m == n) continue;
                in_line = in_line.subspan(n, m - n);
            }
            line = {begin, e, in_line};
            return true;
        }
        return false;
    };
    window_line held;
    bool have = next_holding(held);
    if (!invert) {
        for (; have; have = next_holding(held)) {
            if (!fn(held)) return;
        }
        return;
    }
    for (std::size_t at = 0; at < b.size();) {
        const std::size_t e = line_end(b, at);
        if (have && held.begin == at) {
            have = next_holding(held);
        } else if (!fn(window_line{at, e, {}})) {
            return;
        }
        at = e + 1;
    }
}

}  // namespace acmatch::app
