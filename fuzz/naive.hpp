// A naive matcher used as the reference in tests and fuzzers: every
// occurrence of every pattern by comparing at each end offset, ordered by
// end, longer first, ids ascending; and the program's lines made from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// (end, id) pairs; end is the offset just past the occurrence.
using occurrence = std::pair<std::size_t, int32_t>;

inline std::vector<occurrence> naive_matches(const std::vector<std::string>& patterns, std::string_view text) {
    std::vector<occurrence> found;
    for (std::size_t end = 0; end <= text.size(); ++end) {
        std::vector<int32_t> here;
        for (std::size_t id = 0; id < patterns.size(); ++id) {
            const std::string& p = patterns[id];
            if (p.size() <= end && text.substr(end - p.size(), p.size()) == p) here.push_back(static_cast<int32_t>(id));
        }
        std::stable_sort(here.begin(), here.end(), [&](int32_t a, int32_t b) {
            return patterns[static_cast<std::size_t>(a)].size() > patterns[static_cast<std::size_t>(b)].size();
        });
        for (const int32_t id : here) found.emplace_back(end, id);
    }
    return found;
}

// The program's output for these occurrences: "START ID" lines.
inline std::string naive_lines(const std::vector<std::string>& patterns, std::string_view text) {
    std::string out;
    for (const auto& [end, id] : naive_matches(patterns, text)) {
        out += std::to_string(end - patterns[static_cast<std::size_t>(id)].size()) + " " + std::to_string(id) + "\n";
    }
    return out;
}

// "patterns: 'a' 'b' text: '...'", for messages of failed checks.
inline std::string describe(const std::vector<std::string>& patterns, std::string_view text) {
    std::string s = "patterns:";
    for (const auto& p : patterns) s += " '" + p + "'";
    return s + " text: '" + std::string(text) + "'";
}
