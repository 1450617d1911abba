// The naive rewriter: replacing splices the naive matcher's
// leftmost-longest occurrences; masking writes each character (UTF-8,
// decoded here on its own) that any naive occurrence covers as the mask.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include <acmatch/rewrite.hpp>
#include "fuzz/naive.hpp"

namespace acmatch::test_walk {

// The length of the valid UTF-8 sequence at text[at] (RFC 3629's table),
// or 1 where none starts.
inline std::size_t naive_character_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U; };
    const unsigned b = byte(0);
    std::size_t n = 1;
    unsigned low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
    if (n == 1) return 1;
    if (byte(1) < low || byte(1) > high) return 1;
    for (std::size_t i = 2; i < n; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 1;
    }
    return n;
}

// What an occurrence of `id` becomes under the round's rule: none, for one
// that stays.
struct naive_rule {
    bool mask = false;
    std::string one = "*";                              // the replacement of all, or the mask
    std::optional<std::vector<std::optional<std::string>>> by_id;
    rewrite_rule rule() const {
        if (mask) return rewrite_rule::mask(one);
        return by_id ? rewrite_rule::replace_by_id(*by_id) : rewrite_rule::replace_with(one);
    }
};

inline std::string naive_rewrite(const std::vector<std::string>& patterns, const std::string& text, naive_kind kind,
                                 const naive_rule& r) {
    std::string out;
    if (!r.mask) {
        kind.longest = true;
        std::size_t at = 0;
        for (const naive_hit& h : naive_hits(patterns, text, kind, 0, text.size())) {
            const auto& by = r.by_id ? (*r.by_id)[static_cast<std::size_t>(h.id)] : std::optional<std::string>(r.one);
            if (!by) continue;
            out.append(text, at, h.start - at);
            out += *by;
            at = h.end;
        }
        return out + text.substr(at);
    }
    kind.longest = false;
    std::vector<bool> covered(text.size());
    for (const naive_hit& h : naive_hits(patterns, text, kind, 0, text.size())) {
        for (uint64_t i = h.start; i < h.end; ++i) covered[i] = true;
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = naive_character_length(text, at);
        bool any = false;
        for (std::size_t i = at; i < at + n; ++i) any = any || covered[i];
        out += any ? r.one : text.substr(at, n);
        at += n;
    }
    return out;
}

// A rule drawn for a round: one replacement, one by id (some staying), or a mask.
inline naive_rule naive_rule_for(std::size_t patterns, std::mt19937& rng) {
    naive_rule r;
    switch (rng() % 4) {
        case 0: r.one = std::string("<>", rng() % 3); break;  // "", "<", "<>"
        case 1: {
            r.by_id.emplace();
            for (std::size_t id = 0; id < patterns; ++id) {
                if (rng() % 4 == 0) r.by_id->emplace_back();
                else r.by_id->emplace_back("[" + std::to_string(id) + "]");
            }
            break;
        }
        default: r.mask = true; r.one = rng() % 2 == 0 ? "#" : "\xe2\x96\x88"; // █
    }
    return r;
}

}  // namespace acmatch::test_walk
