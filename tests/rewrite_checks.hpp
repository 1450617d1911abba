// The rewriting against a naive rewriter, for the walk tests' rounds:
// replacing splices the naive leftmost-longest occurrences; masking writes
// each character (UTF-8, decoded here on its own) that any naive
// occurrence covers as the mask. Every way in is checked: a text in memory
// on threads, a file and a pipe read a window at a time (windows as short
// as the round's pieces), and both stream objects fed in chunks of 1 to 20
// bytes.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <acmatch/rewrite.hpp>
#include "fuzz/checks.hpp"
#include "fuzz/naive.hpp"
#include "walk_support.hpp"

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

// The rewriting of `text` by `a` (built from `patterns` as `kind` says)
// through every way in, against the naive rewriter.
inline void check_rewriting(const automaton& a, const std::vector<std::string>& patterns, const std::string& text,
                            const naive_kind& kind, unsigned threads, std::mt19937& rng, const std::string& what) {
    const naive_rule r = naive_rule_for(patterns.size(), rng);
    const std::string want = naive_rewrite(patterns, text, kind, r);
    const std::string how = what + (r.mask ? " mask" : r.by_id ? " by id" : " replace '" + r.one + "'");
    const rewrite_rule rule = r.rule();
    const walk_options options{.threads = threads};
    EXPECT_EQ(replace_all(a, text, rule, options), want) << how << " (in memory)";
    struct gathered final : byte_sink {
        std::string bytes;
        void write(std::string_view b) override { bytes.append(b); }
    };
    {
        gathered out;
        const fd_holder file(memory_file(text));
        rewrite_file(a, file.fd, rule, out, options);
        EXPECT_EQ(out.bytes, want) << how << " (a file)";
    }
    {
        gathered out;
        std::thread writer;
        const fd_holder read_end(pipe_of(text, writer));
        rewrite_file(a, read_end.fd, rule, out, options);
        writer.join();
        EXPECT_EQ(out.bytes, want) << how << " (a pipe)";
    }
    std::string streamed;
    rewrite_stream s(a, rule, options);
    std::vector<match> found;
    match_stream m(a);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % 20, text.size() - at);
        s.feed(std::string_view(text).substr(at, n), streamed);
        m.feed(std::string_view(text).substr(at, n), found);
        at += n;
    }
    s.close(streamed);
    m.close(found);
    EXPECT_EQ(streamed, want) << how << " (a stream in chunks)";
    std::vector<naive_hit> got;
    for (const match& f : found) got.push_back({f.start, f.end, f.id});
    EXPECT_EQ(got, naive_hits(patterns, text, kind, 0, text.size())) << what << " (a match stream in chunks)";
}

}  // namespace acmatch::test_walk
