// The walk over alphabets of 2 to 256 bytes, with case folding, whole
// words and leftmost-longest, and over columns of texts, against the naive
// matcher (the sources, stretches and pieces of walk_test.cpp, for every
// kind of match).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/line_walk.hpp>
#include <acmatch/detail/sources.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/checks.hpp"
#include "fuzz/naive.hpp"
#include "testing.hpp"
#include "rewrite_checks.hpp"
#include "walk_support.hpp"

using namespace acmatch;              // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;      // NOLINT(google-build-using-namespace)
using namespace acmatch::test_walk;   // NOLINT(google-build-using-namespace)

namespace {

// Each pattern's count (count_per_pattern, and over a file
// count_per_pattern_in_file) against the naive occurrences' tally; and,
// over the whole text when no pattern holds a line feed, the walk by lines:
// every occurrence with the line it starts in, counted by hand, and the
// lines that hold one.
void check_counts_and_lines(const automaton& a, const std::vector<std::string>& patterns, const std::string& text,
                            std::size_t from, std::size_t to, source_kind source, unsigned threads,
                            const std::vector<naive_hit>& expected, const std::string& what) {
    std::vector<uint64_t> tally(patterns.size());
    for (const naive_hit& h : expected) ++tally[static_cast<std::size_t>(h.id)];
    const walk_options options{.threads = threads};
    if (source == source_kind::file || source == source_kind::file_range) {
        const fd_holder file(memory_file(text));
        EXPECT_EQ(count_per_pattern_in_file(a, file.fd, options, from, to), tally) << what << " (counts in a file)";
    } else if (source != source_kind::pipe) {
        EXPECT_EQ(count_per_pattern(a, text, options, from, to), tally) << what << " (counts)";
    }
    const bool lines_apart = std::none_of(patterns.begin(), patterns.end(),
                                          [](const std::string& p) { return p.find('\n') != std::string::npos; });
    if (!lines_apart || from != 0 || to != text.size()) return;
    std::vector<std::string> want, got;
    for (const naive_hit& h : expected) {
        const std::size_t begin = h.start == 0 ? 0 : text.rfind('\n', h.start - 1) + 1;  // npos + 1 is 0
        const std::size_t end = std::min(text.find('\n', h.start), text.size());
        if (h.start == text.size() && !text.empty() && text.back() == '\n') continue;  // after the last line: none
        want.push_back(std::to_string(h.start) + " " + std::to_string(h.end) + " " + std::to_string(h.id) + " line " +
                       std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(h.start), '\n')) +
                       " at " + std::to_string(begin) + " " + text.substr(begin, end - begin));
    }
    if (text.empty()) want.clear();  // an empty text has no line
    const fd_holder file(memory_file(text));
    walk_lines(compact_of(a), text_source::file(file.fd, text.size()), [&](std::size_t, auto&& walk_stretch) {
        walk_stretch([&](uint64_t start, uint64_t end, int32_t id, const line_at& line) {
            got.push_back(std::to_string(start) + " " + std::to_string(end) + " " + std::to_string(id) + " line " +
                          std::to_string(line.number) + " at " + std::to_string(line.offset) + " " + std::string(line.bytes));
        });
    });
    EXPECT_EQ(got, want) << what << " (by lines)";
    // The lines that hold one, each decided at its first occurrence (the
    // walk goes on from the next line): the naive occurrences' lines.
    std::vector<uint64_t> want_lines, got_lines;
    for (const naive_hit& h : expected) {
        if (h.start == text.size() && !text.empty() && text.back() == '\n') continue;
        const uint64_t begin = h.start == 0 ? 0 : text.rfind('\n', h.start - 1) + 1;
        if (want_lines.empty() || want_lines.back() != begin) want_lines.push_back(begin);
    }
    if (text.empty()) want_lines.clear();
    auto each_window = [&](const line_window& w) {
        for (const std::size_t start : w.holding) got_lines.push_back(w.base + start);
    };
    walk_line_windows(compact_of(a), text_source::file(file.fd, text.size()), line_need::lines, window_call(each_window));
    EXPECT_EQ(got_lines, want_lines) << what << " (lines holding one)";
}

// One round: `text` walked for `patterns` as `kind` asks, from a source,
// range, thread count, stretch and piece length, interleaving, table and
// prefilter drawn from the round and `rng`, against the naive matcher.
void check_against_naive(const std::vector<std::string>& patterns, const std::string& text, const naive_kind& kind,
                         int round, std::mt19937& rng, const std::string& label) {
    const source_kind sources[] = {source_kind::memory, source_kind::memory_range, source_kind::file,
                                   source_kind::file_range, source_kind::pipe};
    const build_options options{.table = round % 5 < 3,
                                .ascii_case_insensitive = kind.fold,
                                .unicode_case_insensitive = kind.unicode_fold,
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
        forced.head_length = rng() % 12;  // longer heads: the shorter patterns by fingerprints
    }
    const test_support::forcing scope(forced);
    const unsigned threads = 1 + rng() % 4;
    const automaton a(patterns, options);
    std::size_t from = 0, to = text.size();
    if (source == source_kind::memory_range || source == source_kind::file_range) {
        from = rng() % (text.size() + 1);
        to = from + rng() % (text.size() - from + 1);
    }
    const auto expected = naive_hits(patterns, text, kind, from, to);
    const std::string what = describe(patterns, text) + " round " + std::to_string(round) + " " + label + " fold " +
                             std::to_string(kind.fold) + " unicode fold " + std::to_string(kind.unicode_fold) + " whole words " + std::to_string(kind.whole_words) +
                             " longest " + std::to_string(kind.longest) + " source " +
                             source_names[static_cast<int>(source)] + " [" + std::to_string(from) + ", " +
                             std::to_string(to) + ") threads " + std::to_string(threads) + " stretch " +
                             std::to_string(forced.stretch_bytes) + " piece " + std::to_string(forced.piece_bytes);
    std::vector<naive_hit> got;
    switch (source) {
        case source_kind::file:
        case source_kind::file_range: {
            const fd_holder file(memory_file(text));
            got = visited_hits(compact_of(a), a.pattern_lengths(),
                               text_source::file(file.fd, text.size()).range(from, to), threads);
            break;
        }
        case source_kind::pipe: {
            std::thread writer;
            const fd_holder read_end(pipe_of(text, writer));
            got = visited_hits(compact_of(a), a.pattern_lengths(), text_source::pipe(read_end.fd), threads);
            writer.join();
            break;
        }
        default:
            got = visited_hits(compact_of(a), a.pattern_lengths(), text_source::memory(text).range(from, to), threads);
            EXPECT_EQ(batched_hits(a, text, threads, from, to), expected) << what << " (batches)";
            EXPECT_EQ(count(compact_of(a), text_source::memory(text).range(from, to), threads), expected.size())
                << what << " (count)";
    }
    EXPECT_EQ(got, expected) << what;
    check_counts_and_lines(a, patterns, text, from, to, source, threads, expected, what);
    check_rewriting(a, patterns, text, kind, threads, rng, what);
}

// Regression: the line feeds of a block of 2,040 bytes were added in one
// byte, which wrapped at 256, so lines shorter than 8 bytes on average got
// wrong numbers and two lines could get one. Texts with every density of
// line feeds: the count over every cut of a text against a naive count,
// and every occurrence's line (number, offset, bytes) from walk_lines over
// a file read in pieces of every length, against lines counted by hand.
TEST(walk, line_numbers_are_exact_at_every_density_of_line_feeds) {
    std::mt19937 rng(46);
    const automaton a(std::vector<std::string>{"ab", "b", "abc"});
    for (const double density : {0.0, 0.05, 0.3, 0.6, 0.9, 0.99, 1.0}) {
        std::string text(3000 + rng() % 3000, 'a');
        std::bernoulli_distribution feed(density);
        for (char& c : text) c = feed(rng) ? '\n' : "abc"[rng() % 3];
        for (std::size_t from = 0; from < text.size(); from += 1 + rng() % 97) {
            for (std::size_t to = from; to <= text.size(); to += 1 + rng() % 211) {
                const auto naive = static_cast<uint64_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                                    text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
                ASSERT_EQ(count_line_feeds(text.data() + from, to - from), naive)
                    << "density " << density << " [" << from << ", " << to << ")";
            }
        }
        std::vector<std::string> want;
        for (const naive_hit& h : naive_hits(std::vector<std::string>{"ab", "b", "abc"}, text, {}, 0, text.size())) {
            const std::size_t begin = h.start == 0 ? 0 : text.rfind('\n', h.start - 1) + 1;  // npos + 1 is 0
            const std::size_t number = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(h.start), '\n'));
            want.push_back(std::to_string(h.start) + " " + std::to_string(h.id) + " line " + std::to_string(number) +
                           " at " + std::to_string(begin) + " " + text.substr(begin, text.find('\n', h.start) - begin));
        }
        const fd_holder file(memory_file(text));
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{300}, std::size_t{4096}}) {
            test_support::forced_choices forced;
            forced.piece_bytes = piece;
            const test_support::forcing scope(forced);
            std::vector<std::string> got;
            walk_lines(compact_of(a), text_source::file(file.fd, text.size()), [&](std::size_t, auto&& walk_stretch) {
                walk_stretch([&](uint64_t start, uint64_t, int32_t id, const line_at& line) {
                    got.push_back(std::to_string(start) + " " + std::to_string(id) + " line " + std::to_string(line.number) +
                                  " at " + std::to_string(line.offset) + " " + std::string(line.bytes));
                });
            });
            EXPECT_EQ(got, want) << "density " << density << " piece " << piece;
        }
    }
}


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
        check_against_naive(patterns, text, kind, round, rng, "alphabet " + std::to_string(distinct));
        if (HasFailure()) return;
    }
}

// Whole words in UTF-8 as a reader sees them: letters of several scripts
// (one of four bytes), marks, digits of another script and '_' are word
// characters; spaces, a no-break space, curly quotes, dashes, box drawing
// and an emoji are not, nor is a byte of no valid sequence (a lone
// continuation byte, a cut sequence, 0xFF). Their bytes fall at every
// range, stretch and piece edge, against the naive matcher.
TEST(walk, whole_words_read_unicode_characters_at_every_cut) {
    const std::vector<std::string> units = {
        "a", "b", "e", "Z", "_", "7", " ", ".", "-",
        "\xc3\xa9", "\xc3\x89",          // é É
        "\xcf\x83", "\xce\xa3",          // σ Σ
        "\xd0\xb6",                      // ж
        "\xd9\xa3",                      // ٣ (an Arabic-Indic digit)
        "\xcc\x81",                      // a combining acute accent (a mark)
        "\xe5\xad\x97",                  // 字
        "\xf0\x9d\x90\x80",              // 𝐀 (a letter of four bytes)
        "\xc2\xa0",                      // a no-break space
        "\xe2\x80\x99", "\xe2\x80\x9c",  // ’ “
        "\xe2\x80\x94", "\xe2\x94\x80",  // — ─
        "\xf0\x9f\x98\x80",              // 😀
        "\x80", "\xff", "\xe2\x80",        // no valid sequence
    };
    std::mt19937 rng(38);
    for (int round = 0; round < 900; ++round) {
        auto word = [&](std::size_t max_units) {
            std::string w;
            for (std::size_t n = rng() % (max_units + 1); n > 0; --n) w += units[rng() % 3 == 0 ? rng() % units.size() : rng() % 12];
            return w;
        };
        std::vector<std::string> patterns(1 + rng() % 5);
        for (auto& p : patterns) p = word(3);
        if (round % 5 == 0) patterns.push_back(units[9 + rng() % 9]);  // a character alone
        if (round % 7 == 0) patterns.emplace_back(units[9].substr(1));  // half a character
        const std::string text = word(round % 30 == 0 ? 2000 : 60);
        const naive_kind kind{.fold = round % 4 == 1, .whole_words = true, .longest = round % 2 == 0};
        check_against_naive(patterns, text, kind, round, rng, "utf-8");
        if (HasFailure()) return;
    }
}

// Case as Unicode folds it, one character to one: capitals and small
// letters of Latin, Greek and Cyrillic, final sigma, and the characters
// whose folding is written in more or fewer bytes (the Kelvin sign and k, ſ
// and s, the Ohm and Ångström signs, ẞ and ß, Ⱥ and ⱥ), beside marks,
// spaces and bytes of no valid sequence, at every range, stretch and piece
// edge; offsets are the text's own, against the naive matcher.
TEST(walk, unicode_case_folding_finds_every_case_at_every_cut) {
    const std::vector<std::string> units = {
        "a", "k", "K", "s", "S", " ", "\xc3\xa9", "\xc3\x89",           // é É
        "\xe2\x84\xaa", "\xc5\xbf",                                    // K (Kelvin) ſ
        "\xcf\x83", "\xce\xa3", "\xcf\x82",                            // σ Σ ς
        "\xd0\xb6", "\xd0\x96",                                        // ж Ж
        "\xcf\x89", "\xce\xa9", "\xe2\x84\xa6",                        // ω Ω Ω (Ohm)
        "\xc3\xa5", "\xc3\x85", "\xe2\x84\xab",                        // å Å Å (Ångström)
        "\xc3\x9f", "\xe1\xba\x9e",                                    // ß ẞ
        "\xc8\xba", "\xe2\xb1\xa5",                                    // Ⱥ ⱥ
        "\xcc\x81", "\xc2\xa0", "\xe5\xad\x97", "\xf0\x90\x90\x80",    // a mark, nbsp, 字, 𐐀 (folds to 𐐨)
        "\x80", "\xff", "\xe2\x84",                                     // no valid sequence
    };
    std::mt19937 rng(3838);
    for (int round = 0; round < 1200; ++round) {
        auto word = [&](std::size_t max_units) {
            std::string w;
            for (std::size_t n = rng() % (max_units + 1); n > 0; --n) w += units[rng() % units.size()];
            return w;
        };
        std::vector<std::string> patterns(1 + rng() % 5);
        for (auto& p : patterns) p = word(4);
        if (round % 7 == 0) patterns.emplace_back(units[7].substr(1));  // half of É, as é's
        if (round % 9 == 0) patterns.emplace_back();
        const std::string text = word(round % 30 == 0 ? 1500 : 50);
        const naive_kind kind{.whole_words = round % 3 == 0, .longest = round % 2 == 0, .unicode_fold = true};
        check_against_naive(patterns, text, kind, round, rng, "unicode folding");
        if (HasFailure()) return;
    }
}

// A big text walked by lines is cut at line ends over the threads, each
// stretch a part of its own, its windows' line numbers counted from the
// stretches before it: put back in part order, the lines holding an
// occurrence and their numbers are those of the text (counted by hand),
// from memory and from a file, on 2 to 8 threads (and under
// ThreadSanitizer, each stretch's count handed to the later ones).
TEST(walk, lines_cut_over_threads_keep_their_order_and_numbers) {
    std::mt19937 rng(47);
    std::string text;
    while (text.size() < big_text_bytes + (std::size_t{1} << 20U)) {
        std::string line(rng() % 90, 'x');
        for (char& c : line) c = "abcdefgh "[rng() % 9];
        text += line + '\n';
    }
    const std::vector<std::string> patterns = {"abc", "hgf", "dead"};
    const automaton a(patterns);
    std::vector<std::string> want;
    uint64_t number = 1;
    for (std::size_t at = 0; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line(text.data() + at, end - at);
        if (std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return line.find(p) != line.npos; })) {
            want.push_back(std::to_string(number) + " " + std::to_string(at));
        }
        at = end + 1;
    }
    const fd_holder file(memory_file(text));
    for (const bool from_file : {false, true}) {
        for (const unsigned threads : {2U, 3U, 8U}) {
            std::mutex lock;
            std::map<std::size_t, std::vector<std::string>> parts;
            const auto open = [&](std::size_t) {
                text_source s = from_file ? text_source::file(file.fd, text.size()) : text_source::memory(text);
                s.whole_lines = s.lines_in_stretches = true;
                s.need = line_need::lines;
                return opened_text(s);
            };
            walk_sources<true>(
                compact_of(a), 1, [&](std::size_t) { return text.size(); }, open,
                [&](std::size_t part, auto&& walk_part) {
                    std::vector<std::string> mine;
                    walk_part([&](std::size_t, const auto&... call) {
                        if constexpr (sizeof...(call) == 1) {
                            const line_window& w = (call, ...);
                            for (const std::size_t start : w.holding) {
                                const uint64_t n = w.lines_before + 1 + count_line_feeds(w.bytes.data(), start);
                                mine.push_back(std::to_string(n) + " " + std::to_string(w.base + start));
                            }
                        }
                    }, [](std::size_t, const file_failure*) {});
                    const std::lock_guard<std::mutex> hold(lock);
                    parts[part] = std::move(mine);
                },
                threads);
            std::vector<std::string> got;
            for (auto& [part, lines] : parts) got.insert(got.end(), lines.begin(), lines.end());
            EXPECT_GT(parts.size(), 2U) << "cut over the threads";
            EXPECT_EQ(got, want) << (from_file ? "file" : "memory") << " on " << threads << " threads";
        }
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

// A walk over many sources, some failing (a file that cannot be opened; a
// file that ends before the size it was measured at, small and cut over the
// threads), some stopped by the caller at their first occurrence: each
// source's calls are a prefix of the naive matcher's occurrences (all of
// them when it neither failed nor stopped), then its end, once, with its
// failure; parts are numbered without a gap, on 1 and 2 threads.
// Regression: a file that failed in the middle lost the files after it, or
// left the output waiting forever on a part no one would finish.
TEST(walk, sources_that_fail_or_stop_leave_the_others_whole_and_in_order) {
    std::mt19937 rng(9);
    const auto text_of = [&](std::size_t n) {
        std::string t(n, 'a');
        for (char& c : t) c = "ab b-"[rng() % 5];
        return t;
    };
    const std::vector<std::string> patterns{"ab", "b", "ba b"};
    const automaton a(patterns);
    const std::string file = "/tmp/acmatch_sources_" + std::to_string(::getpid());
    const std::string big = text_of(big_text_bytes + 123'457);
    std::ofstream(file, std::ios::binary) << big;
    const std::string small_file = file + "_small";
    std::ofstream(small_file, std::ios::binary) << big.substr(0, 20'000);
    struct source {
        std::string text;      // what it holds
        uint64_t claimed = 0;  // for a file: the size it is walked as (past its end: it shrank)
        bool file = false, missing = false, stop = false;
    };
    std::vector<source> sources;
    for (int i = 0; i < 40; ++i) sources.push_back({text_of(rng() % 3000)});
    sources[3] = {big, big.size() + 1000, true};           // big, shrinks near its end
    sources[7] = {big.substr(0, 20'000), 50'000, true};  // small, shrinks
    sources[9] = {"", 0, true, true};                     // cannot be opened
    sources[12] = {big, big.size(), true};               // big, whole
    sources[15].stop = sources[16].stop = true;
    sources[15].text = "ab" + text_of(300'000);
    sources[16] = {big, big.size(), true, false, true};
    for (const unsigned threads : {1U, 2U}) {
        source_stops stops(sources.size());
        std::mutex lock;
        std::map<std::size_t, std::vector<std::pair<std::size_t, occurrence>>> parts;  // end: id -1, end 0/1
        walk_sources(
            compact_of(a), sources.size(), [&](std::size_t i) { return sources[i].file ? sources[i].claimed : sources[i].text.size(); },
            [&](std::size_t i) {
                const source& s = sources[i];
                if (s.missing) throw read_failed(ENOENT);
                if (!s.file) return opened_text(text_source::memory(s.text));
                const int fd = ::open((s.text.size() == big.size() ? file : small_file).c_str(), O_RDONLY);
                return opened_text(text_source::file(fd, s.claimed), fd);
            },
            [&](std::size_t p, auto&& walk_part) {
                std::vector<std::pair<std::size_t, occurrence>> found;
                walk_part(
                    [&](std::size_t i, uint64_t start, uint64_t end, int32_t id) {
                        EXPECT_EQ(start + a.pattern_lengths()[static_cast<std::size_t>(id)], end);
                        if (sources[i].stop) stops.stop(i);
                        found.push_back({i, {end, id}});
                    },
                    [&](std::size_t i, const file_failure* failure) {
                        const std::string want = i == 3 || i == 7 ? "the file shrank while it was read"
                                                 : i == 9         ? "no such file or directory"
                                                                  : "";
                        EXPECT_EQ(failure == nullptr ? "" : failure->reason, want) << "source " << i;
                        found.push_back({i, {failure == nullptr ? 0U : 1U, -1}});
                    });
                const std::lock_guard<std::mutex> hold(lock);
                EXPECT_TRUE(parts.emplace(p, std::move(found)).second) << "part " << p << " visited twice";
            },
            threads, &stops);
        std::vector<std::vector<occurrence>> got(sources.size());
        std::vector<int> ends(sources.size(), 0);
        std::size_t number = 0;
        for (auto& [p, found] : parts) {
            ASSERT_EQ(p, number++) << "a part is missing, threads " << threads;
            for (const auto& [i, o] : found) {
                ASSERT_EQ(ends[i], 0) << "source " << i << " went on after its end";
                if (o.second == -1) {
                    ++ends[i];
                } else {
                    got[i].push_back(o);
                }
            }
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string& t = sources[i].text;
            const std::vector<occurrence> want = sources[i].missing ? std::vector<occurrence>{}
                                                                    : naive_matches(patterns, t, {}, 0, t.size());
            EXPECT_EQ(ends[i], 1) << "source " << i;
            const bool whole = !sources[i].stop && i != 3 && i != 7;
            ASSERT_LE(got[i].size(), want.size()) << "source " << i;
            EXPECT_TRUE(std::equal(got[i].begin(), got[i].end(), want.begin())) << "source " << i;
            if (whole) {
                EXPECT_EQ(got[i].size(), want.size()) << "source " << i << ", threads " << threads;
            }
            if (sources[i].stop) {
                EXPECT_GE(got[i].size(), 1U) << "source " << i;
                EXPECT_LT(got[i].size(), want.size() / 2) << "source " << i << " was not stopped";
            }
        }
        // What the big shrinking file gave before it failed: at least its first stretch's.
        EXPECT_GT(got[3].size(), 0U);
    }
    std::remove(file.c_str());
    std::remove(small_file.c_str());
}
