// The automaton built straight from the patterns, against the trie and its
// compact copy; and saving and loading it.
#include <gtest/gtest.h>

#include <acmatch/automaton.hpp>

#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <random>
#include <stdexcept>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/naive.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

std::vector<std::string_view> views(const std::vector<std::string>& patterns) {
    return {patterns.begin(), patterns.end()};
}

compact_automaton through_trie(const std::vector<std::string>& patterns) {
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    return compact_automaton(t);
}

std::vector<occurrence> walk(const compact_automaton& a, std::string_view text) {
    std::vector<occurrence> found;
    a.for_each_match(text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    return found;
}

// Random patterns that share much: a few letters, prefixes of one another,
// duplicates, empty ones, and some longer than a sort key holds that agree
// on their first 12 letters.
std::vector<std::string> random_patterns(std::mt19937& rng, int round) {
    const unsigned letters = round % 3 == 0 ? 26 : 1 + round % 4;
    auto word = [&](std::size_t length) {
        std::string w(length, 'a');
        for (char& c : w) c = static_cast<char>('a' + rng() % letters);
        return w;
    };
    std::vector<std::string> patterns;
    const std::size_t count = 1 + rng() % 40;
    for (std::size_t i = 0; i < count; ++i) {
        switch (rng() % 6) {
        case 0:
            if (!patterns.empty()) {
                const std::string& p = patterns[rng() % patterns.size()];
                patterns.push_back(p.substr(0, rng() % (p.size() + 1)));  // a prefix, or a duplicate
                break;
            }
            [[fallthrough]];
        case 1: patterns.push_back("abcdefghijkl" + word(rng() % 8)); break;
        case 2: patterns.push_back(word(rng() % 200)); break;
        default: patterns.push_back(word(rng() % 7)); break;
        }
    }
    if (round % 5 == 0) patterns.emplace_back();
    return patterns;
}

TEST(direct, builds_what_the_trie_and_its_copy_build) {
    std::mt19937 rng(2026);
    for (int round = 0; round < 300; ++round) {
        const auto patterns = random_patterns(rng, round);
        std::string text(round % 2 == 0 ? 400 : 20'000, 'a');
        for (char& c : text) c = "abcdabcdabcdefghijklmnopqrstuvwxyz-"[rng() % 35];
        const auto direct = build_direct(views(patterns));
        const auto copy = through_trie(patterns);
        // The saved bytes hold every state, link, record and id.
        ASSERT_EQ(save_bytes(direct), save_bytes(copy)) << describe(patterns, "");
        EXPECT_EQ(direct.max_depth(), copy.max_depth());
        EXPECT_EQ(direct.filter().kind(), copy.filter().kind());
        EXPECT_EQ(direct.pattern_count(), patterns.size());
        const auto lengths = direct.pattern_lengths();
        for (std::size_t id = 0; id < patterns.size(); ++id) ASSERT_EQ(lengths[id], patterns[id].size()) << id;
        const auto found = walk(direct, text);
        ASSERT_EQ(found, walk(copy, text)) << describe(patterns, text);
        if (round % 10 == 0) {
            ASSERT_EQ(found, naive_matches(patterns, text)) << describe(patterns, text);
        }
        // Across threads and stretches too.
        test_support::forced_choices forced;
        forced.stretch_bytes = 64;
        const test_support::forcing scope(forced);
        std::vector<std::vector<occurrence>> stretches;
        std::mutex lock;
        detail::walk(direct, text_source::memory(text), [&](std::size_t i, auto&& walk_stretch) {
            std::vector<occurrence> mine;
            walk_stretch([&](uint64_t, uint64_t end, int32_t id) { mine.emplace_back(end, id); });
            const std::lock_guard<std::mutex> hold(lock);
            if (stretches.size() <= i) stretches.resize(i + 1);
            stretches[i] = std::move(mine);
        }, 2);
        std::vector<occurrence> joined;
        for (const auto& s : stretches) joined.insert(joined.end(), s.begin(), s.end());
        ASSERT_EQ(joined, found) << describe(patterns, text);
    }
}

TEST(direct, takes_every_prefilter_the_copy_takes) {
    for (const prefilter_kind kind :
         {prefilter_kind::rare_bytes, prefilter_kind::fingerprints, prefilter_kind::head_hashes}) {
        test_support::forced_choices forced;
        forced.prefilter = kind;
        const test_support::forcing scope(forced);
        const std::vector<std::string> patterns = {"she", "he", "hers", "his", "zq"};
        const auto direct = build_direct(views(patterns));
        EXPECT_EQ(direct.filter().kind(), kind);
        const std::string text = "ushers and his zq hehe -she";
        EXPECT_EQ(walk(direct, text), naive_matches(patterns, text));
    }
}

// Any range of string-likes builds the same automaton as the views of it.
TEST(direct, takes_any_range_of_string_likes) {
    const std::vector<std::string> strings = {"he", "she", "his", "hers", ""};
    const std::string expected = save_bytes(build_direct(views(strings)));
    const std::list<const char*> pointers = {"he", "she", "his", "hers", ""};
    const std::array<std::string_view, 5> array = {"he", "she", "his", "hers", ""};
    const std::deque<std::string> deque(strings.begin(), strings.end());
    EXPECT_EQ(save_bytes(build_direct(strings)), expected);
    EXPECT_EQ(save_bytes(build_direct(pointers)), expected);
    EXPECT_EQ(save_bytes(build_direct(array)), expected);
    EXPECT_EQ(save_bytes(build_direct(deque)), expected);
}

TEST(direct, no_patterns_make_an_empty_automaton) {
    const auto a = build_direct({});
    EXPECT_EQ(a.state_count(), 0U);
    EXPECT_TRUE(walk(a, "abc").empty());
    EXPECT_EQ(save_bytes(a), save_bytes(through_trie({})));
    EXPECT_TRUE(walk(load_bytes(save_bytes(a)), "abc").empty());
}

// An automaton moved from holds nothing: every use of it throws, and the
// one it moved to walks as it did. Regression: the walk read through the
// moved-from automaton's null pointer (SIGSEGV).
TEST(direct, a_moved_from_automaton_throws_instead_of_crashing) {
    acmatch::automaton a(std::vector<std::string>{"needle", "he"});
    const acmatch::automaton b = std::move(a);
    EXPECT_THROW((void)acmatch::find_all(a, "aneedle"), std::logic_error);  // NOLINT(bugprone-use-after-move)
    EXPECT_THROW((void)a.pattern_count(), std::logic_error);               // NOLINT(bugprone-use-after-move)
    EXPECT_THROW(acmatch::for_each_match(a, "he", [](const acmatch::match&) {}), std::logic_error);  // NOLINT
    EXPECT_EQ(acmatch::find_all(b, "aneedle"), (std::vector<acmatch::match>{{1, 7, 0}}));
}

// Patterns of any bytes: over alphabets of 2 to 256 distinct bytes (NUL,
// whitespace, 0xFF, capitals, punctuation; the bitmap's 31 classes and the
// wide layout past them), with and without folding, the walk over the
// states and over the table, and after saving and loading, against the
// naive matcher (folding: over the folded patterns and text).
TEST(direct, takes_patterns_of_any_bytes) {
    std::string bytes = std::string("\0 \xff-'AZaz\tq\x80\xe9" "019.,;:!?/()[]{}<>", 31);
    for (int b = 0; b < 256; ++b) {
        if (bytes.find(static_cast<char>(b)) == std::string::npos) bytes += static_cast<char>(b);
    }
    const std::size_t sizes[] = {2, 26, 31, 32, 33, 64, 65, 200, 256};
    std::mt19937 rng(27);
    for (int round = 0; round < 600; ++round) {
        const std::size_t distinct = round % 2 == 0 ? sizes[rng() % std::size(sizes)] : 2 + rng() % 255;
        auto word = [&](std::size_t max_length) {
            std::string w(rng() % (max_length + 1), ' ');
            for (char& c : w) c = bytes[rng() % distinct];
            return w;
        };
        std::vector<std::string> patterns(1 + rng() % 8);
        for (auto& p : patterns) p = word(6);
        if (round % 7 == 0) patterns.emplace_back();
        if (round % 4 < 2) patterns.push_back(bytes.substr(0, distinct));  // every byte of the alphabet
        const std::string text = word(300) + bytes.substr(0, distinct) + "\x01" + word(50);
        const bool fold = round % 3 == 0;
        const build_options options{.table = round % 2 == 0, .ascii_case_insensitive = fold};
        const auto a = build_direct(views(patterns), options);
        auto lower = [](std::string t) {
            for (char& c : t) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
            return t;
        };
        std::vector<std::string> folded = patterns;
        if (fold) {
            for (auto& p : folded) p = lower(p);
        }
        const auto expected = naive_matches(folded, fold ? lower(text) : text);
        const std::string what = describe(patterns, text) + " fold " + std::to_string(fold);
        ASSERT_EQ(walk(a, text), expected) << what;
        const std::string saved = save_bytes(a);
        const auto loaded = load_bytes(saved, options);
        ASSERT_EQ(walk(loaded, text), expected) << what << " (loaded)";
        ASSERT_EQ(save_bytes(loaded), saved) << what;
    }
}

// Patterns of letters only keep the letters' alphabet and the saved format
// of versions 1 and 2; others save as version 3, with a class a state past
// 31 classes (17 bytes a state).
TEST(direct, keeps_the_letters_alphabet_and_sizes_states_by_alphabet) {
    EXPECT_EQ(save_bytes(build_direct(views({"he", "she"})))[8], '\x01');
    EXPECT_EQ(save_bytes(build_direct(views({"he", "she"}), build_options{.ascii_case_insensitive = true}))[8], '\x02');
    EXPECT_EQ(save_bytes(build_direct(views({"he", "s e"})))[8], '\x03');
    for (const int distinct : {31, 32, 256}) {
        std::string every;
        for (int b = 0; b < distinct; ++b) every += static_cast<char>(b);
        const auto a = build_direct(views({every}));
        const std::size_t arrays = saved_size(a) - 312 - 12 - 4;  // less the header, the one record and the id
        EXPECT_EQ(arrays, (distinct + 1) * (distinct > 31 ? 17U : 16U)) << distinct << " bytes";
    }
}

const std::vector<std::string> saved_patterns = {"he", "she", "his", "hers", "", "a", "ab", "bab", "she", "abcabcabcabcabc"};

TEST(saved, loads_what_was_saved) {
    for (const build_options& options : {build_options{}, build_options{.prefilter = false}}) {
        const auto a = build_direct(views(saved_patterns), options);
        const std::string bytes = save_bytes(a);
        const auto b = load_bytes(bytes, options);
        EXPECT_EQ(save_bytes(b), bytes);
        EXPECT_EQ(b.max_depth(), a.max_depth());
        EXPECT_EQ(b.filter().kind(), a.filter().kind());
        EXPECT_EQ(b.pattern_lengths(), a.pattern_lengths());
        const std::string text = "ushers bab abab abcabcabcabcabcabc -she";
        EXPECT_EQ(walk(b, text), naive_matches(saved_patterns, text));
    }
}

TEST(saved, rejects_every_truncation_and_every_changed_byte) {
    const std::string bytes = save_bytes(build_direct(views(saved_patterns)));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_THROW((void)load_bytes(bytes.substr(0, n)), std::invalid_argument) << "cut to " << n;
    }
    EXPECT_THROW((void)load_bytes(bytes + '\0'), std::invalid_argument) << "a byte too many";
    std::mt19937 rng(5);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
        EXPECT_THROW((void)load_bytes(damaged), std::invalid_argument) << "byte " << at;
    }
}

// Reseals `damaged` (so the checks behind the checksum are reached) and
// expects loading it to be refused with `message` among its words.
void expect_refused(std::string damaged, const std::string& name, const char* message) {
    test_support::reseal_bytes(damaged);
    try {
        (void)load_bytes(damaged);
        ADD_FAILURE() << name << ": loaded";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << name << ": " << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("saved automaton ", 0), 0U) << e.what();
    }
}

// Damage that keeps the checksum right (resealed after the change) is
// still caught, each by its own check.
TEST(saved, rejects_damage_behind_the_checksum) {
    const std::string bytes = save_bytes(build_direct(views({"ab", "b", "ab", "c"})));
    // States: root, a, b, c, ab. Records: b, c, ab.
    auto at_state = [](std::size_t s, std::size_t field) { return 48 + 16 * s + 4 * field; };
    auto at_record = [](std::size_t r, std::size_t field) { return 48 + 16 * 5 + 12 * r + 4 * field; };
    auto at_id = [](std::size_t i) { return 48 + 16 * 5 + 12 * 3 + 4 * i; };
    auto put = [](std::string& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    const struct {
        const char* name;
        std::size_t at;
        uint32_t value;
        const char* message;
    } cases[] = {
        {"format version", 8, 5, "has format version 5; this build reads versions 1 to 4"},
        {"version 1 relabelled 4: too short for the class map", 8, 4, "a version 4 header takes 312"},
        {"version 1 relabelled 3: too short for the class map", 8, 3, "a version 3 header takes 312"},
        {"version 1 relabelled 2: the first state read as flags", 8, 2, "has flags 4294967303 this build does not know"},
        {"byte order", 12, 0x04030201, "was saved with another byte order"},
        {"state count", 16, 6, "bytes long, but its counts need"},
        {"letter bits past z", at_state(0, 0), 0x0f | 1U << 27U, "state 0 has letter bits outside its 26 classes"},
        {"first child out of order", at_state(1, 1), 5, "state 1 has first child 5 where 4 comes next"},
        {"more children than states", at_state(4, 0), 1, "state 4 has children past the last state"},
        {"failure state as deep", at_state(4, 2), 4, "state 4 has failure state 4, which is not shallower"},
        {"failure state at the root's level loop", at_state(1, 2), 1, "state 1 has failure state 1"},
        {"output record out of range", at_state(1, 3), 7, "state 1 has output record 7, which is out of place"},
        {"record chain going forward", at_record(0, 2), 2, "output record 0 has ids or a next record"},
        // A state may report only shallower states' patterns, or an
        // occurrence would start before the text (the root reporting "b"
        // gave a start of 2^64 - 1 at the text's first byte).
        {"root reporting a deeper state's record", at_state(0, 3), 0, "state 0 has output record 0, which is out of place"},
        {"state reporting a record as deep as itself", at_state(1, 3), 1, "state 1 has output record 1, which is out of place"},
        {"record chain to a record as deep", at_record(1, 2), 0, "output record 1 has ids or a next record"},
        {"record without ids", at_record(1, 1), 1, "output record 1 has ids or a next record"},
        {"id out of range", at_id(0), 9, "has id 9 at 0, out of range or repeated"},
        {"id repeated", at_id(3), 1, "has id 1 at 3, out of range or repeated"},
        {"ids out of order within a record", at_id(3), 0, "output record 2 has ids out of order"},
    };
    for (const auto& c : cases) {
        std::string damaged = bytes;
        put(damaged, c.at, c.value);
        expect_refused(std::move(damaged), c.name, c.message);
    }
}

// Version 3's class map is checked too: a class past the 31 that can hold
// bytes, a class that holds no byte, state bits past the classes, capitals
// outside their letters' classes in an automaton that folds case (it would
// save back other bytes), and the letters' own map (which saves as
// version 1).
TEST(saved, rejects_a_damaged_class_map) {
    const std::vector<std::string> patterns = {"a b", "b-a"};  // classes: ' ' '-' a b, the other bytes 4
    const std::string plain = save_bytes(build_direct(views(patterns)));
    const std::string folded = save_bytes(build_direct(views(patterns), build_options{.ascii_case_insensitive = true}));
    ASSERT_EQ(plain[8], '\x03');
    ASSERT_EQ(folded[8], '\x03');
    constexpr std::size_t map_at = 56;
    auto set = [](std::string& b, unsigned byte, unsigned cls) { b[map_at + byte] = static_cast<char>(cls); };
    const struct {
        const char* name;
        const std::string& saved;
        std::function<void(std::string&)> damage;
        const char* message;
    } cases[] = {
        // A highest class past 31 makes the alphabet wide: the classes of
        // the states would follow the arrays.
        {"a wide alphabet without classes", plain, [&](std::string& b) { set(b, 'Q', 40); }, "bytes long, but its counts need"},
        {"a class with no byte", plain, [&](std::string& b) { set(b, '-', 0); }, "has byte class 1, which holds no byte"},
        {"fewer classes than the states use", plain,
         [&](std::string& b) {  // b joins the other bytes: classes ' ' '-' a, the others 3
             for (unsigned byte = 0; byte < 256; ++byte) {
                 if (static_cast<uint8_t>(b[map_at + byte]) == 4) set(b, byte, 3);
             }
             set(b, 'b', 3);
         },
         "letter bits outside its 3 classes"},
        {"a capital outside its letter's class", folded, [&](std::string& b) { set(b, 'B', 0); },
         "folds case but has byte 66 in another class than byte 98"},
        {"the letters' own map", plain,
         [&](std::string& b) {
             for (unsigned byte = 0; byte < 256; ++byte) set(b, byte, byte >= 'a' && byte <= 'z' ? byte - 'a' : 26);
         },
         "has the class map of the letters a-z"},
    };
    for (const auto& c : cases) {
        std::string damaged = c.saved;
        c.damage(damaged);
        expect_refused(std::move(damaged), c.name, c.message);
    }
}

// An automaton that folds case saves as version 2: a flags word after the
// header, bit 0 set, under the checksum; it loads back folding, and version
// 1 files still load as they were.
// A wide alphabet's classes, one a state after the arrays, are checked
// too: in range, ascending among siblings, none on the root, and no state
// with more children than classes.
TEST(saved, rejects_damaged_classes_of_a_wide_alphabet) {
    std::string every;  // bytes 0x20-0x47: 40 classes
    for (int b = 0x20; b < 0x48; ++b) every += static_cast<char>(b);
    const std::string bytes = save_bytes(build_direct(views({every, "!\"", " !"})));
    uint64_t states = 0;
    std::memcpy(&states, bytes.data() + 16, 8);
    const std::size_t labels = bytes.size() - states;  // the root's children: ' ' (class 0) and '!' (1)
    ASSERT_EQ(bytes[labels + 1], 0);
    ASSERT_EQ(bytes[labels + 2], 1);
    ASSERT_EQ(walk(load_bytes(bytes), " !\"" + every), naive_matches({every, "!\"", " !"}, " !\"" + every));
    const struct {
        const char* name;
        std::size_t at;
        unsigned value;
        const char* message;
    } cases[] = {
        {"a class on the root", labels, 1, "has class 1 on the root"},
        {"a class past the alphabet", labels + 1, 40, "state 1 has class 40, out of range or out of order"},
        {"siblings out of order", labels + 2, 0, "state 2 has class 0, out of range or out of order"},
        {"more children than classes", 312, 41, "state 0 has more children than its 40 classes"},
        {"a first class in the state that is not its child's", 313, 2, "state 0 has letters 131586 that do not hold"},
    };
    for (const auto& c : cases) {
        std::string damaged = bytes;
        damaged[c.at] = static_cast<char>(c.value);
        expect_refused(std::move(damaged), c.name, c.message);
    }
}

// A saved automaton's format version and flags word (versions 2 and up).
std::pair<uint32_t, uint64_t> version_and_flags(const std::string& bytes) {
    uint32_t version = 0;
    uint64_t flags = 0;
    std::memcpy(&version, bytes.data() + 8, 4);
    std::memcpy(&flags, bytes.data() + 48, 8);
    return {version, flags};
}

// Folding by Unicode saves as version 4, the letters' automaton included;
// what loads walks the same (same table, classes, flags and bytes again),
// and a version 4 file without the flag is refused.
TEST(saved, unicode_case_folding_saves_as_version_four) {
    for (const std::vector<std::string>& patterns : {std::vector<std::string>{"ks", "kiss"},
                                                     std::vector<std::string>{"Stra\xc3\x9f" "e", "\xce\xa3", "K"}}) {
        const auto a = build_direct(views(patterns), {.unicode_case_insensitive = true});
        std::string bytes = save_bytes(a);
        auto [version, flags] = version_and_flags(bytes);
        EXPECT_EQ(version, 4U);
        EXPECT_EQ(flags & 17U, 17U);  // folding by Unicode, and so ASCII too
        const auto b = load_bytes(bytes);
        EXPECT_TRUE(b.unicode_case_insensitive());
        EXPECT_EQ(save_bytes(b), bytes);
        const std::string text = "\xe2\x84\xaaS KISS STRA\xe1\xba\x9e" "E \xcf\x82";  // KS KISS STRAẞE ς
        std::vector<naive_hit> in_a, in_b;
        for (const compact_automaton* x : {&a, &b}) {
            auto& hits = x == &a ? in_a : in_b;
            detail::walk(*x, text_source::memory(text), [&](std::size_t, auto&& walk_stretch) {
                walk_stretch([&](uint64_t s, uint64_t e, int32_t id) { hits.push_back({s, e, id}); });
            }, 1);
        }
        EXPECT_EQ(in_a, naive_hits(patterns, text, {.unicode_fold = true}, 0, text.size()));
        EXPECT_EQ(in_b, in_a);
        EXPECT_FALSE(in_a.empty());
        flags &= ~uint64_t{16};
        std::memcpy(bytes.data() + 48, &flags, 8);
        test_support::reseal_bytes(bytes);
        EXPECT_THROW((void)load_bytes(bytes), std::invalid_argument);
    }
}

TEST(saved, case_folding_saves_as_version_two) {
    const build_options folding{.ascii_case_insensitive = true};
    const auto a = build_direct(views({"He", "she", "HIS"}), folding);
    ASSERT_TRUE(a.ascii_case_insensitive());
    std::string bytes = save_bytes(a);
    auto [version, flags] = version_and_flags(bytes);
    EXPECT_EQ(version, 2U);
    EXPECT_EQ(flags, 1U);
    const auto b = load_bytes(bytes);
    EXPECT_TRUE(b.ascii_case_insensitive());
    EXPECT_EQ(save_bytes(b), bytes);
    const std::vector<std::string> lower = {"he", "she", "his"};
    const std::string text = "uSHErs and hIs";
    std::string folded_text = text;
    for (char& c : folded_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(walk(b, text), naive_matches(lower, folded_text));

    const auto plain = build_direct(views(lower));
    EXPECT_FALSE(load_bytes(save_bytes(plain)).ascii_case_insensitive());
    EXPECT_EQ(version_and_flags(save_bytes(plain)).first, 1U);

    const uint64_t unknown = 3;
    std::memcpy(bytes.data() + 48, &unknown, 8);
    test_support::reseal_bytes(bytes);
    EXPECT_THROW((void)load_bytes(bytes), std::invalid_argument);
    EXPECT_THROW((void)load_bytes(bytes.substr(0, 52)), std::invalid_argument);
}

}  // namespace
