// The prefilters: every instruction set marks the same positions, the
// choice follows the pattern set, and the prefiltered walks report exactly
// what the naive matcher finds, whichever prefilter, scan and walk they use.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/naive.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

std::vector<vector_isa> isas_here() {
    std::vector<vector_isa> isas{vector_isa::scalar};
    if (best_isa() >= vector_isa::avx2) isas.push_back(vector_isa::avx2);
    if (best_isa() >= vector_isa::avx512) isas.push_back(vector_isa::avx512);
    return isas;
}

const char* name_of(vector_isa isa) {
    return isa == vector_isa::scalar ? "scalar" : isa == vector_isa::avx2 ? "avx2" : "avx512";
}
const char* name_of(prefilter_kind kind) {
    switch (kind) {
        case prefilter_kind::none:
            return "none";
        case prefilter_kind::rare_bytes:
            return "rare bytes";
        case prefilter_kind::fingerprints:
            return "fingerprints";
        case prefilter_kind::head_hashes:
            return "head hashes";
    }
    return "?";
}

constexpr prefilter_kind every_kind[] = {prefilter_kind::rare_bytes, prefilter_kind::fingerprints,
                                         prefilter_kind::head_hashes};

std::string describe(const std::vector<std::string>& patterns, std::string_view text) {
    std::ostringstream s;
    s << "patterns:";
    for (const auto& p : patterns) s << " '" << p << "'";
    s << " text (" << text.size() << " bytes): '" << text.substr(0, 300) << "'";
    return s.str();
}

// Strings one after another.
std::string join(const std::vector<std::string>& strings) {
    std::string all;
    for (const auto& s : strings) all += s;
    return all;
}

// Every position a prefilter marks, block by block from 0.
std::vector<std::size_t> marks(const prefilter& f, std::string_view text) {
    std::vector<std::size_t> at;
    for (prefilter::block b = f.next(text, 0); b.mask != 0; b = f.next(text, b.start + 64)) {
        for (unsigned t = 0; t < 64; ++t) {
            if ((b.mask >> t & 1U) != 0) at.push_back(b.start + t);
        }
    }
    return at;
}

struct walk_result {
    std::vector<occurrence> found;
    prefilter_kind used;
};

bool only_letters(const std::vector<std::string>& patterns) {
    return std::all_of(patterns.begin(), patterns.end(), [](const std::string& p) {
        return std::all_of(p.begin(), p.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    });
}

// The walk with prefilter `kind` (where it can be built) scanning with
// `isa`, over the table or the states: of the trie's copy for patterns of
// a-z, else of the automaton built from the patterns of any bytes.
walk_result walk(const std::vector<std::string>& patterns, std::string_view text, bool table, prefilter_kind kind,
                 vector_isa isa, bool fold_case = false, std::size_t from = 0, std::size_t to = SIZE_MAX,
                 std::size_t stride = 0) {
    test_support::forced_choices forced;
    forced.prefilter = kind;
    forced.isa = isa;
    forced.head_stride = stride;
    const test_support::forcing scope(forced);
    const build_options options{.table = table, .ascii_case_insensitive = fold_case};
    auto walked = [&](const compact_automaton& copy) {
        walk_result r{{}, copy.filter().kind()};
        copy.for_each_match_between(text, from, std::min(to, text.size()),
                                    [&](std::size_t end, int32_t id) { r.found.emplace_back(end, id); });
        return r;
    };
    if (!only_letters(patterns)) return walked(compact_of(automaton(patterns, options)));
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    return walked(compact_automaton(t, options));
}

std::string random_word(std::mt19937& rng, std::size_t length, unsigned letters) {
    std::string s(length, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % letters);
    return s;
}

// Bytes beyond the letters: NUL, whitespace, capitals, punctuation, digits,
// UTF-8's high bytes and the bytes folding must not confuse with letters
// ('@' and '`', '[' and '{').
const std::string other_bytes = std::string("\0 \n-'.9AZ_@`[{\xc3\xa9\xff\x80", 18);

std::string random_bytes(std::mt19937& rng, std::size_t length, unsigned letters) {
    std::string s = random_word(rng, length, letters);
    for (char& c : s) c = rng() % 2 == 0 ? other_bytes[rng() % other_bytes.size()] : c;
    return s;
}

TEST(prefilter, every_instruction_set_marks_the_same_positions) {
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        const bool bytes = round % 3 == 0, fold_case = round % 2 == 0;
        std::vector<std::string> prefixes(1 + rng() % 20);
        for (auto& p : prefixes) {
            p = bytes ? random_bytes(rng, 1 + rng() % 16, 3 + rng() % 23) : random_word(rng, 1 + rng() % 16, 3 + rng() % 23);
        }
        std::string text = random_word(rng, rng() % 700, 26);
        for (std::size_t i = 0; i < text.size(); i += 1 + rng() % 50) text[i] = static_cast<char>(rng());
        for (const prefilter_kind kind : {prefilter_kind::rare_bytes, prefilter_kind::fingerprints}) {
            const prefilter scalar = prefilter::choose(prefixes, false, kind, vector_isa::scalar, fold_case);
            if (scalar.kind() == prefilter_kind::none) continue;
            const std::vector<std::size_t> expected = marks(scalar, text);
            for (const vector_isa isa : isas_here()) {
                const prefilter f = prefilter::choose(prefixes, false, kind, isa, fold_case);
                ASSERT_EQ(f.isa(), isa);
                ASSERT_EQ(marks(f, text), expected) << name_of(kind) << " " << name_of(isa)
                                                    << (fold_case ? " folding case: " : ": ")
                                                    << describe(prefixes, text);
            }
        }
        // Head hashes: the heads are the prefixes cut to `length`, at least
        // the shortest's length (at most 11 bytes); those shorter are
        // marked by fingerprints in the same scan.
        const std::size_t shortest = std::min<std::size_t>(prefilter::max_head + prefilter::max_stride - 1,
            std::min_element(prefixes.begin(), prefixes.end(), [](auto& a, auto& b) { return a.size() < b.size(); })->size());
        const std::size_t length = round % 2 == 0 ? shortest : std::min<std::size_t>(shortest + 1 + rng() % 4, 11);
        std::vector<std::string> heads, shorter;
        for (const auto& p : prefixes) {
            if (p.size() >= length) heads.push_back(p.substr(0, length));
            else shorter.push_back(p);
        }
        if (heads.empty()) continue;
        std::sort(heads.begin(), heads.end());
        heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
        const std::string joined = join(heads);
        for (std::size_t stride = 1; stride <= prefilter::max_stride; ++stride) {
            const prefilter scalar =
                prefilter::hash_heads(joined, length, 1024, false, vector_isa::scalar, fold_case, stride, shorter);
            ASSERT_EQ(scalar.kind(), prefilter_kind::head_hashes);
            const std::vector<std::size_t> expected = marks(scalar, text);
            for (const vector_isa isa : isas_here()) {
                const prefilter f = prefilter::hash_heads(joined, length, 1024, false, isa, fold_case, stride, shorter);
                ASSERT_EQ(marks(f, text), expected) << "head hashes, stride " << stride << ", " << shorter.size()
                                                    << " shorter, " << name_of(isa)
                                                    << (fold_case ? " folding case: " : ": ")
                                                    << describe(heads, text);
            }
        }
    }
}

// Head hashes mark every position where a head or a pattern shorter than
// the heads starts (in either case when folding), whatever the stride, at
// the start and end of the text and of every block; the bitmaps are small
// here, so collisions mark others too.
TEST(prefilter, head_hashes_mark_every_head) {
    std::mt19937 rng(36);
    for (int round = 0; round < 400; ++round) {
        const bool fold_case = round % 2 == 1;
        const std::size_t length = 1 + rng() % 11;
        std::vector<std::string> heads(1 + rng() % 300);
        for (auto& h : heads) h = round % 3 == 0 ? random_bytes(rng, length, 4) : random_word(rng, length, 3 + rng() % 24);
        if (fold_case) {
            for (auto& h : heads) std::transform(h.begin(), h.end(), h.begin(), [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            });
        }
        std::vector<std::string> shorter(length > 1 ? rng() % 4 : 0);
        for (auto& p : shorter) p = random_word(rng, 1 + rng() % (length - 1), 3 + rng() % 24);
        std::sort(heads.begin(), heads.end());
        heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
        std::string text = random_bytes(rng, rng() % 400, 6);
        for (int k = 0; k < 6; ++k) {
            const std::size_t at = k == 0 ? 0 : rng() % (text.size() + 1);
            text.insert(at, heads[rng() % heads.size()]);
        }
        for (const auto& p : shorter) text.insert(rng() % (text.size() + 1), p);
        text += shorter.empty() || rng() % 2 == 0 ? heads[rng() % heads.size()] : shorter.back();
        if (fold_case) {
            for (char& c : text) c = c >= 'a' && c <= 'z' && rng() % 2 == 0 ? static_cast<char>(c - 32) : c;
        }
        for (std::size_t stride = 1; stride <= prefilter::max_stride; ++stride) {
            for (const vector_isa isa : isas_here()) {
                const prefilter f =
                    prefilter::hash_heads(join(heads), length, 512, false, isa, fold_case, stride, shorter);
                const std::vector<std::size_t> marked = marks(f, text);
                for (const auto& p : shorter) {
                    for (std::size_t i = 0; i + p.size() <= text.size(); ++i) {
                        std::string here = text.substr(i, p.size());
                        if (fold_case) {
                            for (char& c : here) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                        }
                        if (here != p) continue;
                        ASSERT_TRUE(std::binary_search(marked.begin(), marked.end(), i))
                            << "shorter '" << p << "' at " << i << ", stride " << stride << " " << name_of(isa)
                            << (fold_case ? " folding case: " : ": ") << describe(heads, text);
                    }
                }
                for (std::size_t i = 0; i + length <= text.size(); ++i) {
                    std::string here = text.substr(i, length);
                    if (fold_case) {
                        for (char& c : here) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                    }
                    if (!std::binary_search(heads.begin(), heads.end(), here)) continue;
                    ASSERT_TRUE(std::binary_search(marked.begin(), marked.end(), i))
                        << "head '" << here << "' at " << i << ", stride " << stride << " " << name_of(isa)
                        << (fold_case ? " folding case: " : ": ") << describe(heads, text);
                }
            }
        }
    }
}

struct choice_case {
    std::string name;
    std::vector<std::string> patterns;
    prefilter_kind expected;
};

TEST(prefilter, is_chosen_by_what_the_patterns_hold) {
    std::vector<choice_case> cases = {
        {"a word with a rare letter", {"quiet"}, prefilter_kind::rare_bytes},
        {"words sharing rare letters", {"jazz", "quiz", "zone", "queen"}, prefilter_kind::rare_bytes},
        {"many words with common letters", {"there", "their", "other", "heart", "earth", "rather", "theatre",
                                            "hotter", "throat", "tenth", "sitter", "street"},
         prefilter_kind::fingerprints},
        {"a single common letter", {"e"}, prefilter_kind::none},
        {"an empty pattern matches everywhere", {"quiz", ""}, prefilter_kind::none},
        {"names sharing a rare byte", {"c++", "g++"}, prefilter_kind::rare_bytes},
        {"phrases and punctuation", {"new york", "covid-19", "o'brien"}, prefilter_kind::fingerprints},
        {"UTF-8 letters", {"caf\xc3\xa9", "na\xc3\xafve"}, prefilter_kind::rare_bytes},
        {"a space alone", {" "}, prefilter_kind::none},
    };
    // A dictionary: hundreds of words of 6 letters or more, with capitals
    // and punctuation, are too many for the first two kinds; a short word
    // among them is marked by fingerprints beside the heads, but a hundred
    // make every position a possible start.
    std::vector<std::string> words;
    std::mt19937 rng(8);
    for (int i = 0; i < 500; ++i) words.push_back(random_word(rng, 6 + rng() % 8, 26) + (i % 7 == 0 ? "'s" : ""));
    words[3][0] = 'Q';
    cases.push_back({"a dictionary", words, prefilter_kind::head_hashes});
    words.emplace_back("to");
    cases.push_back({"a dictionary with a two-letter word", words, prefilter_kind::head_hashes});
    EXPECT_EQ(compact_of(automaton(words)).filter().width, 2U) << "the two-letter word by fingerprints";
    for (int i = 0; i < 100; ++i) words.push_back(random_word(rng, 2, 26));
    cases.push_back({"a dictionary with many two-letter words", words, prefilter_kind::none});
    for (const auto& c : cases) {
        std::vector<std::string> prefixes;
        for (const auto& p : c.patterns) prefixes.push_back(p.substr(0, prefilter::max_prefix));
        if (c.expected != prefilter_kind::head_hashes && c.patterns.size() < 100) {
            EXPECT_EQ(prefilter::choose(prefixes, true).kind(), c.expected) << c.name;
        }
        EXPECT_EQ(compact_of(automaton(c.patterns)).filter().kind(), c.expected) << c.name << ", through the automaton";
        if (!only_letters(c.patterns)) continue;
        trie t;
        for (const auto& p : c.patterns) t.insert(p);
        t.create_automaton();
        EXPECT_EQ(compact_automaton(t).filter().kind(), c.expected) << c.name << ", through the copy";
    }
}

TEST(prefilter, long_patterns_are_seen_through_their_prefixes) {
    // Three hundred patterns that share 16 letters make one prefix.
    trie t;
    std::mt19937 rng(3);
    const std::string head = "quixoticzaniness";
    for (int i = 0; i < 300; ++i) t.insert(head + random_word(rng, 1 + rng() % 30, 26));
    t.create_automaton();
    EXPECT_EQ(compact_automaton(t).filter().kind(), prefilter_kind::rare_bytes);
}

// Random inputs in which the prefiltered walks must equal the naive matcher:
// small alphabets (dense, overlapping occurrences), patterns of 1 to 200
// letters, or of any bytes one round in four, duplicates, prefixes of one
// another, bytes outside a-z, texts that cross many block edges, and
// occurrences at the very start and end.
TEST(prefilter, walks_agree_with_the_naive_matcher) {
    std::mt19937 rng(20261215);
    int engaged = 0;
    for (int round = 0; round < 1500; ++round) {
        const unsigned letters = 1 + rng() % (round % 3 == 0 ? 26 : 5);
        const bool bytes = round % 4 >= 2;
        std::vector<std::string> patterns(1 + rng() % 10);
        for (auto& p : patterns) {
            const std::size_t length = rng() % 8 == 0 ? 1 + rng() % 200 : 1 + rng() % 6;
            p = bytes ? random_bytes(rng, length, letters) : random_word(rng, length, letters);
        }
        if (rng() % 5 == 0) patterns.push_back(patterns[0]);                     // a duplicate
        if (rng() % 5 == 0) patterns.push_back(patterns[0].substr(0, 1 + rng() % patterns[0].size()));
        std::string text = bytes ? random_bytes(rng, rng() % 600, letters + 2) : random_word(rng, rng() % 600, letters + 2);
        for (std::size_t i = rng() % 97; i < text.size(); i += 1 + rng() % 97) text[i] = "#\xff "[rng() % 3];
        if (rng() % 3 == 0) {
            text.insert(0, patterns[rng() % patterns.size()]);
            text += patterns[rng() % patterns.size()];
        }
        // One round in two folds case: the text gets capitals and the bytes
        // beside A-Z and a-z, and must match as its lower case would.
        const bool fold_case = round % 2 == 1;
        if (fold_case) {
            for (char& c : text) {
                if (c >= 'a' && c <= 'z' && rng() % 2 == 0) c = static_cast<char>(c - 'a' + 'A');
                if (rng() % 50 == 0) c = "@[`{\xc1\xe1"[rng() % 6];
            }
        }
        const auto expected = naive_matches(patterns, text, naive_kind{.fold = fold_case}, 0, text.size());
        const std::size_t stride = 1 + round % prefilter::max_stride;
        for (const prefilter_kind kind : every_kind) {
            for (const vector_isa isa : isas_here()) {
                for (const bool table : {false, true}) {
                    const walk_result r = walk(patterns, text, table, kind, isa, fold_case, 0, SIZE_MAX, stride);
                    engaged += r.used != prefilter_kind::none ? 1 : 0;
                    ASSERT_EQ(r.found, expected) << name_of(kind) << " " << name_of(isa) << (table ? " table" : " states")
                                                 << (fold_case ? " folding case" : "") << " stride " << stride << ": "
                                                 << describe(patterns, text);
                }
            }
        }
    }
    EXPECT_GT(engaged, 2500) << "the forced prefilters were seldom built";
}

TEST(prefilter, pauses_where_it_marks_too_often_and_stays_exact) {
    // 'b' is the rare letter of "ab", but this text is mostly b: the cursor
    // pauses, walks plainly for a stretch, then scans again. A range's
    // walk reports nothing from its lead-in, paused or not.
    std::string text;
    std::mt19937 rng(5);
    for (int i = 0; i < 300'000; ++i) text += i % 100'000 < 50'000 ? "bab"[rng() % 3] : "xyzab"[rng() % 5];
    // A long pattern that never occurs makes each range's lead-in long
    // enough for a pause to begin in it.
    const std::vector<std::string> patterns = {"ab", "bba", std::string(20'000, 'q')};
    const std::pair<std::size_t, std::size_t> ranges[] = {{0, text.size()}, {30'001, 250'000}, {70'003, text.size()}};
    for (const auto& [from, to] : ranges) {
        const auto expected = naive_matches(patterns, text, {}, from, to);
        for (const prefilter_kind kind : every_kind) {
            for (const bool table : {false, true}) {
                const walk_result r = walk(patterns, text, table, kind, best_isa(), false, from, to);
                EXPECT_EQ(r.used, kind);
                EXPECT_EQ(r.found, expected) << name_of(kind) << (table ? " table" : " states") << " [" << from
                                             << ", " << to << ")";
            }
        }
    }
}

TEST(prefilter, find_all_agrees_with_the_plain_walk) {
    std::mt19937 rng(11);
    const std::vector<std::string> patterns = {"quick", "fox", "lazy", "jumps"};
    std::string text;
    for (int i = 0; i < 20000; ++i) text += patterns[rng() % 4].substr(0, 1 + rng() % 5) + "e";
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    std::vector<occurrence> found;
    find_all(t, text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    EXPECT_EQ(found, naive_matches(patterns, text));
    EXPECT_FALSE(found.empty());
}

}  // namespace
