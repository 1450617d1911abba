// A naive matcher used as the reference in tests and fuzzers: every
// occurrence of every pattern by comparing at each end offset, ordered by
// end, longer first, ids ascending; and the program's lines made from it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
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

// What a match is, beyond the program's: ASCII case folding, Unicode's
// simple case folding, whole words (no word character - a Unicode letter,
// mark, digit or number, or '_' and the other connectors, read as UTF-8 -
// just before or after), leftmost-longest.
struct naive_kind {
    bool fold = false;
    bool whole_words = false;
    bool longest = false;
    bool unicode_fold = false;
};

// fn(offset, length, code) for each character of `text`, cut from its
// start: a valid UTF-8 sequence, decoded here bit by bit, or any other
// byte alone (code: none).
inline constexpr char32_t naive_no_code = 0xFFFFFFFF;
template <class fn_type>
void naive_characters(std::string_view text, fn_type&& fn) {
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
        fn(i, n, valid ? code : naive_no_code);
        i += n;
    }
}

// For each byte of `text`, whether it is part of a word character, each
// character looked up in Unicode's table.
inline std::vector<bool> naive_word_bytes(std::string_view text) {
    std::vector<bool> word(text.size(), false);
    naive_characters(text, [&](std::size_t i, std::size_t n, char32_t code) {
        const bool is_word = code != naive_no_code && acmatch::detail::is_word_code_point(code);
        for (std::size_t k = 0; k < n; ++k) word[i + k] = is_word;
    });
    return word;
}

// A text folded by Unicode's simple case folding, character by character,
// and where each offset of the folding lies in the text: inside a
// character folded to as many bytes, byte for byte; inside one folded
// longer or shorter, nowhere (naive_nowhere).
inline constexpr std::size_t naive_nowhere = SIZE_MAX;
struct naive_folding {
    std::string text;
    std::vector<std::size_t> place;  // by folded offset, 0 to text.size()
};
inline naive_folding naive_fold(std::string_view text) {
    naive_folding f;
    naive_characters(text, [&](std::size_t i, std::size_t n, char32_t code) {
        std::string bytes(text.substr(i, n));
        if (code != naive_no_code) {
            const char32_t c = acmatch::detail::simple_fold(code);
            bytes.clear();
            if (c < 0x80) {
                bytes += static_cast<char>(c);
            } else {
                const std::size_t length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
                for (std::size_t k = 0; k < length; ++k) {
                    const unsigned shift = 6U * static_cast<unsigned>(length - 1 - k);
                    const unsigned lead = k > 0 ? 0x80U : length == 2 ? 0xC0U : length == 3 ? 0xE0U : 0xF0U;
                    bytes += static_cast<char>(lead | ((c >> shift) & (k > 0 ? 0x3FU : 0x7FU >> length)));
                }
            }
        }
        for (std::size_t k = 0; k < bytes.size(); ++k) f.place.push_back(bytes.size() == n || k == 0 ? i + k : naive_nowhere);
        f.text += bytes;
    });
    f.place.push_back(text.size());
    return f;
}

// One occurrence of a pattern, [start, end), and its id.
struct naive_hit {
    std::size_t start, end;
    int32_t id;
    bool operator==(const naive_hit&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const naive_hit& h) {
    return out << "[" << h.start << ", " << h.end << ") " << h.id;
}

// The occurrences of `kind` that a walk of text[from, to) reports, as
// (end, id): every one ending in (from, to] (and at 0 when from is 0; none
// in an empty range of a text not empty); or, leftmost-longest, from
// `from` on, those starting before `to` (up to the text's end when `to` is
// it), each next search at the last one's end (one byte on past an empty
// one), at each start the longest pattern, ties to the lowest id.
// Folding by Unicode, the text and the patterns are folded first and the
// occurrences found in the folding (their whole words read there too) are
// placed in the text by naive_fold's map (those with no place dropped);
// everything after that counts in the text's offsets.
inline std::vector<naive_hit> naive_hits(std::vector<std::string> patterns, const std::string& text, naive_kind kind,
                                         std::size_t from, std::size_t to) {
    std::string walked = text;
    std::vector<std::size_t> place(text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i) place[i] = i;
    auto lower = [](std::string& s) {
        for (char& c : s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
    };
    if (kind.unicode_fold) {
        naive_folding f = naive_fold(text);
        walked = std::move(f.text);
        place = std::move(f.place);
        for (auto& p : patterns) p = naive_fold(p).text;
    } else if (kind.fold) {
        for (auto& p : patterns) lower(p);
        lower(walked);
    }
    std::vector<naive_hit> all;
    const std::vector<bool> word = kind.whole_words ? naive_word_bytes(walked) : std::vector<bool>{};
    for (const auto& [end, id] : naive_matches(patterns, walked)) {
        const std::size_t start = end - patterns[static_cast<std::size_t>(id)].size();
        const bool bounded =
            kind.whole_words && (start == 0 || !word[start - 1]) && (end == walked.size() || !word[end]);
        const bool placed = place[start] != naive_nowhere && place[end] != naive_nowhere;
        if ((!kind.whole_words || bounded) && placed) all.push_back({place[start], place[end], id});
    }
    std::vector<naive_hit> kept;
    if (!kind.longest) {
        if (from == to && !text.empty()) return kept;
        for (const naive_hit& o : all) {
            if ((o.end > from || (from == 0 && o.end == 0)) && o.end <= to) kept.push_back(o);
        }
        return kept;
    }
    std::vector<std::pair<std::size_t, int32_t>> best(text.size() + 1, {0, -1});  // by start: length, id
    for (const naive_hit& o : all) {
        const std::size_t length = o.end - o.start;
        auto& b = best[o.start];
        if (b.second < 0 || length > b.first || (length == b.first && o.id < b.second)) b = {length, o.id};
    }
    const std::size_t limit = to == text.size() ? to + 1 : to;
    for (std::size_t p = from; p < limit;) {
        const auto [length, id] = best[p];
        if (id < 0) {
            ++p;
            continue;
        }
        kept.push_back({p, p + length, id});
        p += std::max<std::size_t>(length, 1);
    }
    return kept;
}

// The same as (end, id).
inline std::vector<occurrence> naive_matches(const std::vector<std::string>& patterns, const std::string& text,
                                             naive_kind kind, std::size_t from, std::size_t to) {
    std::vector<occurrence> ends;
    for (const naive_hit& h : naive_hits(patterns, text, kind, from, to)) ends.emplace_back(h.end, h.id);
    return ends;
}
