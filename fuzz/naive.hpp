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

#include <acmatch/detail/unicode.hpp>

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

// What a match is, beyond the program's: ASCII case folding, whole words
// (no word character - a Unicode letter, mark, digit or number, or '_' and
// the other connectors, read as UTF-8 - just before or after), leftmost-
// longest.
struct naive_kind {
    bool fold = false;
    bool whole_words = false;
    bool longest = false;
};

// For each byte of `text`, whether it is part of a word character: the text
// cut from its start into characters (a valid UTF-8 sequence, decoded here
// bit by bit; any other byte alone), each looked up in Unicode's table.
inline std::vector<bool> naive_word_bytes(std::string_view text) {
    std::vector<bool> word(text.size(), false);
    const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned>(static_cast<unsigned char>(text[i])) : 0U; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned b = at(i);
        std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        char32_t code = n == 1 ? b : b & (0x7FU >> n);
        bool valid = b < 0x80 || (b >= 0xC0 && b <= 0xF7);
        for (std::size_t k = 1; valid && k < n; ++k) {
            valid = (at(i + k) & 0xC0U) == 0x80U;
            code = (code << 6U) | (at(i + k) & 0x3FU);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= least[n] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        if (!valid) n = 1;
        const bool is_word = valid && acmatch::detail::is_word_code_point(code);
        for (std::size_t k = 0; k < n; ++k) word[i + k] = is_word;
        i += n;
    }
    return word;
}

// The occurrences of `kind` that a walk of text[from, to) reports, as
// (end, id): every one ending in (from, to] (and at 0 when from is 0; none
// in an empty range of a text not empty); or, leftmost-longest, from
// `from` on, those starting before `to` (up to the text's end when `to` is
// it), each next search at the last one's end (one byte on past an empty
// one), at each start the longest pattern, ties to the lowest id.
inline std::vector<occurrence> naive_matches(std::vector<std::string> patterns, std::string text, naive_kind kind,
                                             std::size_t from, std::size_t to) {
    const std::string original = text;
    auto lower = [](std::string& s) {
        for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    };
    if (kind.fold) {
        for (auto& p : patterns) lower(p);
        lower(text);
    }
    std::vector<occurrence> all;
    const std::vector<bool> word = kind.whole_words ? naive_word_bytes(original) : std::vector<bool>{};
    for (const auto& [end, id] : naive_matches(patterns, text)) {
        const std::size_t start = end - patterns[static_cast<std::size_t>(id)].size();
        const bool bounded =
            kind.whole_words && (start == 0 || !word[start - 1]) && (end == original.size() || !word[end]);
        if (!kind.whole_words || bounded) all.emplace_back(end, id);
    }
    std::vector<occurrence> kept;
    if (!kind.longest) {
        if (from == to && !text.empty()) return kept;
        for (const occurrence& o : all) {
            if ((o.first > from || (from == 0 && o.first == 0)) && o.first <= to) kept.push_back(o);
        }
        return kept;
    }
    std::vector<std::pair<std::size_t, int32_t>> best(text.size() + 1, {0, -1});  // by start: length, id
    for (const auto& [end, id] : all) {
        const std::size_t length = patterns[static_cast<std::size_t>(id)].size();
        auto& b = best[end - length];
        if (b.second < 0 || length > b.first || (length == b.first && id < b.second)) b = {length, id};
    }
    const std::size_t limit = to == text.size() ? to + 1 : to;
    for (std::size_t p = from; p < limit;) {
        const auto [length, id] = best[p];
        if (id < 0) {
            ++p;
            continue;
        }
        kept.emplace_back(p + length, id);
        p += std::max<std::size_t>(length, 1);
    }
    return kept;
}
