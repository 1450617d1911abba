// The one walk (detail/walk.hpp) against the naive matcher: every source
// (memory, a range of it, a file, a range of a file, a pipe, a text mapped
// from a file, a gzip file read decompressed) through every sink (the stretch visitor, the public batch
// sink, find_all, a count), over every path (the trie's pointers, the
// compact copy, the table, each prefilter, halves in one loop, stretches on
// threads, pieces shorter than the patterns). Stretches put end to end in
// number order must be exactly the single walk's occurrences, each once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/walk.hpp>
#include "compressed.hpp"
#include "fuzz/checks.hpp"
#include "fuzz/naive.hpp"
#include "testing.hpp"
#include "walk_support.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::test_walk;  // NOLINT(google-build-using-namespace)

namespace {

// Long and deep patterns, duplicates, prefixes of one another, empty
// patterns and bytes outside a-z; each source, on 1 to 4 threads, cut into
// stretches of 1 to 9 bytes or by the rule, read in pieces of 1 to 7 bytes
// or by the rule, with and without the table, each prefilter, halves.
TEST(walk, every_source_and_path_gives_the_naive_answer_once) {
    std::mt19937 rng(915);
    for (int round = 0; round < 2100; ++round) {
        const unsigned letters = 1 + rng() % 3;
        auto word = [&](std::size_t max_length) {
            std::string s(rng() % (max_length + 1), 'a');
            for (char& ch : s) ch = static_cast<char>('a' + rng() % letters);
            return s;
        };
        std::vector<std::string> patterns(1 + rng() % 6);
        for (auto& p : patterns) p = word(round % 3 == 0 ? 30 : 5);
        if (round % 4 == 0) patterns.push_back(patterns.front());  // a duplicate
        if (round % 9 == 0) patterns.emplace_back();               // an id at the root
        if (round % 11 == 0) patterns = {""};                      // the empty pattern alone
        std::string text = word(round % 50 == 0 ? 5000 : 120);
        if (round % 5 == 0 && !text.empty()) text[rng() % text.size()] = '.';
        const auto kind = static_cast<source_kind>(round % 8);
        test_support::forced_choices forced;
        forced.compact = kind != source_kind::trie_memory || round % 2 == 0;
        if (round % 3 == 1) forced.interleave_bytes = 1 + rng() % 9;
        if (round % 2 == 0) {
            forced.prefilter = round % 6 == 0   ? prefilter_kind::rare_bytes
                               : round % 6 == 2 ? prefilter_kind::fingerprints
                                                : prefilter_kind::head_hashes;
            forced.head_stride = 1 + rng() % prefilter::max_stride;
            forced.head_length = rng() % 12;  // longer heads: the shorter patterns by fingerprints
        }
        forced.popcnt = round % 5 != 3;
        forced.stretch_bytes = round % 4 == 3 ? 0 : 1 + rng() % 9;
        forced.piece_bytes = round % 3 == 0 ? 1 + rng() % 7 : 0;
        const test_support::forcing scope(forced);
        const unsigned threads = 1 + rng() % 4;

        trie t;
        for (const auto& p : patterns) t.insert(p);
        t.create_automaton();
        const automaton a(t);
        const auto& compact = compact_of(a);
        std::vector<uint32_t> lengths;
        for (const auto& p : patterns) lengths.push_back(static_cast<uint32_t>(p.size()));
        std::size_t from = 0, to = text.size();
        if (kind == source_kind::memory_range || kind == source_kind::file_range) {
            from = rng() % (text.size() + 1);
            to = from + rng() % (text.size() - from + 1);
        }
        const auto expected = in_range(naive_matches(patterns, text), from, to, text.size());
        const std::string what = describe(patterns, text) + " source " + source_names[round % 8] + " [" +
                                 std::to_string(from) + ", " + std::to_string(to) + ") threads " +
                                 std::to_string(threads) + " stretch " + std::to_string(forced.stretch_bytes) +
                                 " piece " + std::to_string(forced.piece_bytes);
        std::vector<occurrence> got;
        switch (kind) {
            case source_kind::memory:
            case source_kind::memory_range:
                got = visited(compact, lengths, text_source::memory(text).range(from, to), threads);
                ASSERT_EQ(batched(a, text, threads, from, to), expected) << what << " (batches)";
                break;
            case source_kind::file:
            case source_kind::file_range: {
                const fd_holder file(memory_file(text));
                got = visited(compact, lengths, text_source::file(file.fd, text.size()).range(from, to), threads);
                break;
            }
            case source_kind::pipe: {
                std::thread writer;
                const fd_holder read_end(pipe_of(text, writer));
                got = visited(compact, lengths, text_source::pipe(read_end.fd), threads);
                writer.join();
                break;
            }
            case source_kind::mapped: {
                const fd_holder file(memory_file("xyz" + text));
                got = visited(compact, lengths, text_source::mapped(text, file.fd, 3), threads);
                break;
            }
            case source_kind::trie_memory:
                got = visited(t, lengths, text_source::memory(text), threads);
                ASSERT_EQ(find_all(a, text, walk_options{.threads = threads}).size(), expected.size()) << what;
                break;
            case source_kind::compressed: {
                // Read as -z reads it: a stream through the decompressor.
                if (!can_decompress(compression::gzip)) continue;
                const std::string packed = test_support::compressed(compression::gzip, text);
                const fd_holder file(memory_file(packed));
                opened_text opened(text_source::file(file.fd, packed.size()));
                ASSERT_EQ(read_decompressed(opened), compression::gzip) << what;
                got = visited(compact, lengths, opened.source(), threads);
                break;
            }
        }
        ASSERT_EQ(got, expected) << what;
    }
}

// Regression: a Python loop cut files into pieces with a lead-in of
// max_depth bytes, none for an automaton of only the empty pattern, and
// reported the offset at each piece's edge twice. Every cut of a text into
// ranges, each read in pieces of every length, holds each offset once.
TEST(walk, the_empty_pattern_is_found_once_at_every_cut) {
    const std::string text = "abcabcab";
    for (const std::vector<std::string>& patterns : {std::vector<std::string>{""}, {"", "ab", "b"}}) {
        const automaton a(patterns);
        const fd_holder file(memory_file(text));
        const auto all = naive_matches(patterns, text);
        for (std::size_t piece = 1; piece <= text.size(); ++piece) {
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                std::vector<occurrence> joined;
                for (const auto& [from, to] : {std::pair{std::size_t{0}, cut}, std::pair{cut, text.size()}}) {
                    text_source s = text_source::file(file.fd, text.size()).range(from, to);
                    s.piece = piece;
                    const auto part = visited(compact_of(a), a.pattern_lengths(), s, 1);
                    joined.insert(joined.end(), part.begin(), part.end());
                }
                ASSERT_EQ(joined, all) << describe(patterns, text) << " cut " << cut << " piece " << piece;
            }
        }
    }
}

// Regression: whole words over a file, with only the empty pattern: the
// leftmost-longest walk asks for the empty range at 0 alone, which read no
// byte, so the empty pattern counted at 0 before a word byte.
TEST(walk, the_empty_pattern_at_a_files_start_is_checked_against_the_byte_after) {
    for (const std::string text : {"Aa b", " b", ""}) {
        for (const match_kind kind : {match_kind::overlapping, match_kind::leftmost_longest}) {
            const automaton a(std::vector<std::string>{""}, build_options{.whole_words = true, .kind = kind});
            const fd_holder file(memory_file(text));
            const naive_kind rule{.whole_words = true, .longest = kind == match_kind::leftmost_longest};
            const auto expected = naive_matches({""}, text, rule, 0, text.size());
            for (const std::size_t stretch : {std::size_t{1}, std::size_t{0}}) {
                test_support::forced_choices forced;
                forced.stretch_bytes = stretch;
                const test_support::forcing scope(forced);
                EXPECT_EQ(visited(compact_of(a), a.pattern_lengths(), text_source::file(file.fd, text.size()), 1),
                          expected)
                    << "'" << text << "' stretch " << stretch << (kind == match_kind::overlapping ? "" : " longest");
            }
        }
    }
}

// The public walk over a file: its whole, a range, and a range past its end.
TEST(walk, the_public_file_walk_checks_its_range) {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers", ""};
    const automaton a(patterns);
    const std::string text = "ushers and his";
    const fd_holder file(memory_file(text));
    struct joining final : match_sink {
        std::vector<occurrence> all;
        void take(std::span<const match> batch) override {
            for (const match& m : batch) all.emplace_back(m.end, m.id);
        }
    };
    joining whole, part;
    walk_file(a, file.fd, whole);
    EXPECT_EQ(whole.all, naive_matches(patterns, text));
    walk_file(a, file.fd, part, {}, 2, 6);
    EXPECT_EQ(part.all, in_range(naive_matches(patterns, text), 2, 6, text.size()));
    joining past;
    EXPECT_THROW(walk_file(a, file.fd, past, {}, 3, 100), std::out_of_range);
    EXPECT_THROW(walk(a, text, past, {}, 5, 4), std::out_of_range);
}

// Without a forced length, a short text stays one walk and a long one with
// many occurrences is cut; either way the answer is the single walk's.
TEST(walk, cuts_only_texts_that_repay_it) {
    const std::vector<std::string> patterns = {"a", "aa", "aaa", "ab"};
    const automaton a(patterns);
    for (const std::size_t length : {std::size_t{1000}, std::size_t{3} << 20U}) {
        std::string text(length, 'a');
        for (std::size_t i = 7; i < length; i += 1000) text[i] = 'b';
        std::size_t stretches = 0;
        std::mutex lock;
        detail::walk(
            compact_of(a), text_source::memory(text),
            [&](std::size_t, auto&& walk_stretch) {
                walk_stretch([](uint64_t, uint64_t, int32_t) {});
                const std::lock_guard<std::mutex> hold(lock);
                ++stretches;
            },
            2);
        EXPECT_EQ(stretches > 2, length > 1000) << length;
        EXPECT_EQ(batched(a, text, 2, 0, text.size()), naive_matches(patterns, text)) << length;
    }
}

// How texts are cut, worked out by hand from the rules: threads only for
// work enough; stretches of an even share each (8 per thread) for texts of
// few occurrences; about 32,768 lines' worth (at least 4 KiB) for texts of
// many; and never under 16 times the depth of the deepest state.
TEST(walk, plans_stretches_by_work_and_by_lines) {
    struct plan_case {
        const char* name;
        std::size_t size;
        std::size_t sample_occurrences;  // in the first 16 KiB
        std::size_t max_depth;
        unsigned threads;
        std::size_t length;  // expected; 0: the rest is one stretch
    };
    const plan_case cases[] = {
        {"a short text of few occurrences stays whole", 1U << 20U, 0, 10, 2, 0},
        {"one thread walks the rest at once", 50'000'000, 0, 10, 1, 0},
        {"a long text of no occurrences: even shares", 50'000'000, 0, 10, 2, (50'000'000 - 16384) / 16},
        {"two lines a byte: 16 KiB stretches", 20'000'000, 32768, 10, 2, 16384},
        {"ten lines a byte: no shorter than 4 KiB", 1'000'000, 163840, 10, 2, 4096},
        {"deep patterns: 16 times the depth", 1'000'000, 163840, 1000, 2, 16000},
    };
    for (const plan_case& c : cases) {
        split_plan plan = split_plan::first(c.size, 0);
        ASSERT_EQ(plan.sample, std::size_t{16} << 10U) << c.name;
        plan.plan_rest(c.size, c.sample_occurrences, c.max_depth, c.threads, 0);
        EXPECT_EQ(plan.length, c.length) << c.name;
    }
}

}  // namespace
