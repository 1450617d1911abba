// The rewriting against the naive rewriter (naive_rewrite.hpp), for the
// walk tests' rounds. Every way in is checked: a text in memory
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
#include "naive_rewrite.hpp"
#include "walk_support.hpp"

namespace acmatch::test_walk {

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
