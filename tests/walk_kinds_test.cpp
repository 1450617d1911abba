// The walk over alphabets of 2 to 256 bytes, with case folding, whole
// words and leftmost-longest, and over columns of texts, against the naive
// matcher (the sources, stretches and pieces of walk_test.cpp, for every
// kind of match).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/checks.hpp"
#include "fuzz/naive.hpp"
#include "testing.hpp"
#include "walk_support.hpp"

using namespace acmatch;              // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;      // NOLINT(google-build-using-namespace)
using namespace acmatch::test_walk;   // NOLINT(google-build-using-namespace)

namespace {

// What a match is, over byte alphabets of 2 to 256 (NUL, whitespace, 0xFF,
// capitals, UTF-8's high bytes; the bitmap's classes and the wide layout),
// with and without folding, whole words and each match kind: every source
// and range, cut into stretches on threads and read in pieces of every
// length, over the states and the table, with each prefilter, against the
// naive matcher.
TEST(walk, any_alphabet_whole_words_and_match_kinds_give_the_naive_answer) {
    std::string bytes = std::string("a \0\xff-A_b.Z9\n\xc3\xa9z'", 15);
    for (int b = 0; b < 256; ++b) {
        if (bytes.find(static_cast<char>(b)) == std::string::npos) bytes += static_cast<char>(b);
    }
    const std::size_t alphabets[] = {2, 26, 33, 64, 65, 256};
    const source_kind sources[] = {source_kind::memory, source_kind::memory_range, source_kind::file,
                                   source_kind::file_range, source_kind::pipe};
    std::mt19937 rng(2027);
    for (int round = 0; round < 1800; ++round) {
        const std::size_t distinct = alphabets[round % std::size(alphabets)];
        // Most bytes from the alphabet's first few, so that patterns recur.
        auto word = [&](std::size_t max_length) {
            std::string w(rng() % (max_length + 1), ' ');
            for (char& c : w) c = bytes[rng() % 3 == 0 ? rng() % distinct : rng() % std::min<std::size_t>(distinct, 6)];
            return w;
        };
        std::vector<std::string> patterns(1 + rng() % 6);
        for (auto& p : patterns) p = word(round % 5 == 0 ? 12 : 4);
        if (round % 3 == 0) patterns.push_back(bytes.substr(0, distinct));  // every byte: all the classes
        if (round % 8 == 0) patterns.emplace_back();
        if (round % 6 == 0) patterns.push_back(patterns.front());
        const std::string text = word(round % 40 == 0 ? 3000 : 150) + bytes.substr(0, distinct) + word(40);
        const naive_kind kind{.fold = round % 4 == 1, .whole_words = round % 3 != 0, .longest = round % 2 == 0};
        const build_options options{.table = round % 5 < 3,
                                    .ascii_case_insensitive = kind.fold,
                                    .whole_words = kind.whole_words,
                                    .kind = kind.longest ? match_kind::leftmost_longest : match_kind::overlapping};
        const source_kind source = sources[rng() % std::size(sources)];
        test_support::forced_choices forced;
        if (round % 3 == 1) forced.interleave_bytes = 1 + rng() % 9;
        forced.stretch_bytes = round % 4 == 3 ? 0 : 1 + rng() % 9;
        forced.piece_bytes = round % 3 == 0 ? 1 + rng() % 7 : 0;
        forced.shallow_states = round % 2 == 0 ? 1 + rng() % 3 : 0;  // the wide states' own search beyond
        if (round % 7 < 5) {
            forced.prefilter = round % 7 < 2   ? prefilter_kind::rare_bytes
                               : round % 7 < 4 ? prefilter_kind::fingerprints
                                               : prefilter_kind::head_hashes;
            forced.head_stride = 1 + rng() % prefilter::max_stride;
        }
        const test_support::forcing scope(forced);
        const unsigned threads = 1 + rng() % 4;
        const automaton a(patterns, options);
        std::size_t from = 0, to = text.size();
        if (source == source_kind::memory_range || source == source_kind::file_range) {
            from = rng() % (text.size() + 1);
            to = from + rng() % (text.size() - from + 1);
        }
        const auto expected = naive_matches(patterns, text, kind, from, to);
        const std::string what = describe(patterns, text) + " round " + std::to_string(round) + " alphabet " + std::to_string(distinct) + " fold " +
                                 std::to_string(kind.fold) + " whole words " + std::to_string(kind.whole_words) +
                                 " longest " + std::to_string(kind.longest) + " source " +
                                 source_names[static_cast<int>(source)] + " [" + std::to_string(from) + ", " +
                                 std::to_string(to) + ") threads " + std::to_string(threads) + " stretch " +
                                 std::to_string(forced.stretch_bytes) + " piece " + std::to_string(forced.piece_bytes);
        std::vector<occurrence> got;
        switch (source) {
            case source_kind::file:
            case source_kind::file_range: {
                const fd_holder file(memory_file(text));
                got = visited(compact_of(a), a.pattern_lengths(),
                              text_source::file(file.fd, text.size()).range(from, to), threads);
                break;
            }
            case source_kind::pipe: {
                std::thread writer;
                const fd_holder read_end(pipe_of(text, writer));
                got = visited(compact_of(a), a.pattern_lengths(), text_source::pipe(read_end.fd), threads);
                writer.join();
                break;
            }
            default:
                got = visited(compact_of(a), a.pattern_lengths(), text_source::memory(text).range(from, to), threads);
                ASSERT_EQ(batched(a, text, threads, from, to), expected) << what << " (batches)";
                ASSERT_EQ(count(compact_of(a), text_source::memory(text).range(from, to), threads), expected.size())
                    << what << " (count)";
        }
        ASSERT_EQ(got, expected) << what;
    }
}

// A column of texts: each text's occurrences are the naive matcher's over
// it alone, rows in order, parts numbered without a gap, over groups of
// short texts on 1 to 3 threads and a text long enough to be cut on its own.
TEST(walk, texts_are_each_walked_on_their_own_in_row_order) {
    std::mt19937 rng(77);
    for (int round = 0; round < 16; ++round) {
        auto word = [&](std::size_t length) {
            std::string w(length, 'a');
            for (char& c : w) c = "ab -"[rng() % 4];
            return w;
        };
        std::vector<std::string> patterns{"ab", "ba", "a b", "b"};
        if (round % 3 == 0) patterns.push_back(word(1 + rng() % 6));
        std::vector<std::string> texts(rng() % 9000);
        for (auto& t : texts) t = word(rng() % 40);
        if (round % 8 == 0) texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(rng() % (texts.size() + 1)),
                                          word(big_text_bytes + rng() % 1000));
        const naive_kind kind{.whole_words = round % 2 == 1, .longest = round % 4 >= 2};
        const automaton a(patterns, build_options{.whole_words = kind.whole_words,
                                                  .kind = kind.longest ? match_kind::leftmost_longest
                                                                       : match_kind::overlapping});
        std::vector<std::string_view> views(texts.begin(), texts.end());
        std::mutex lock;
        std::map<std::size_t, std::vector<std::pair<std::size_t, occurrence>>> parts;
        walk_texts(
            compact_of(a), views,
            [&](std::size_t i, auto&& walk_part) {
                std::vector<std::pair<std::size_t, occurrence>> found;
                walk_part([&](std::size_t row, uint64_t start, uint64_t end, int32_t id) {
                    EXPECT_EQ(start + a.pattern_lengths()[static_cast<std::size_t>(id)], end);
                    found.push_back({row, {end, id}});
                });
                const std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(parts.emplace(i, std::move(found)).second) << "part " << i << " visited twice";
            },
            1 + static_cast<unsigned>(round % 3));
        std::vector<std::pair<std::size_t, occurrence>> got, expected;
        std::size_t number = 0;
        for (auto& [i, found] : parts) {
            ASSERT_EQ(i, number++) << "a part is missing, round " << round;
            got.insert(got.end(), found.begin(), found.end());
        }
        for (std::size_t row = 0; row < texts.size(); ++row) {
            for (const occurrence& o : naive_matches(patterns, texts[row], kind, 0, texts[row].size())) {
                expected.push_back({row, o});
            }
        }
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        ASSERT_TRUE(got == expected) << "round " << round;
    }
}

}  // namespace
