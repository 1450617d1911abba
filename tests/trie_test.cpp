// The keyword trie and the automaton's links, checked node by node.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <acmatch/trie.hpp>
#include "trie_support.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

// Ids follow the order of the list, from 0. The links are made once, after the last insert, so the
// tests below see them for the complete set of patterns.
trie build(const std::vector<std::string>& patterns) {
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    return t;
}

// One row of a link table: a node, its fail_link and its output_link.
struct link_row {
    // Names are written as name_of returns them: the letters on the path from the root, or "root",
    // "sentinel" or "null".
    std::string node, fail, output;
};

struct link_case {
    std::string name;
    std::vector<std::string> patterns;
    std::vector<link_row> rows;  // every node of the trie, "root" for the root
};

// A fail_link leads to the longest proper suffix that is also in the trie, and an output_link to
// the nearest node along the fail_links where a pattern ends. So "she" has "he" for both. "abc"
// fails to "bc", where no pattern ends, and therefore takes over the output_link of "bc", which is
// "c". With an empty pattern the root itself ends one, so "a" and "b" have it as output_link.
const std::vector<link_case> link_cases = {
    {"he she his hers", {"he", "she", "his", "hers"},
     {{"root", "sentinel", "null"}, {"h", "root", "null"},  {"s", "root", "null"},
      {"he", "root", "null"},       {"hi", "root", "null"}, {"sh", "h", "null"},
      {"her", "root", "null"},      {"his", "s", "null"},   {"she", "he", "he"},
      {"hers", "s", "null"}}},
    {"output link taken over from a failure", {"c", "bcd", "abc"},
     {{"root", "sentinel", "null"}, {"a", "root", "null"}, {"b", "root", "null"},
      {"c", "root", "null"},        {"ab", "b", "null"},   {"bc", "c", "c"},
      {"abc", "bc", "c"},           {"bcd", "root", "null"}}},
    {"chain of a", {"a", "aa", "aaa"},
     {{"root", "sentinel", "null"}, {"a", "root", "null"}, {"aa", "a", "a"}, {"aaa", "aa", "aa"}}},
    {"root ends a pattern", {"", "ab", "b"},
     {{"root", "sentinel", "null"}, {"a", "root", "root"}, {"b", "root", "root"}, {"ab", "b", "b"}}},
    {"only the root", {"", ""}, {{"root", "sentinel", "null"}}},
};

TEST(automaton, links_match_the_table) {
    for (const auto& c : link_cases) {
        SCOPED_TRACE(c.name);
        const trie t = build(c.patterns);
        // Ties the table to the trie's size, so a node without a row fails the test instead of
        // going unchecked.
        EXPECT_EQ(count_nodes(t), c.rows.size());
        for (const auto& row : c.rows) {
            // The root stands for the empty string; looked up as it is written, "root" would be
            // walked as four letters.
            const node* n = node_at(t, row.node == "root" ? "" : row.node);
            ASSERT_NE(n, nullptr) << row.node;
            EXPECT_EQ(name_of(t, n->fail_link), row.fail) << "fail_link of " << row.node;
            EXPECT_EQ(name_of(t, n->output_link), row.output) << "output_link of " << row.node;
        }
    }
}

// The root's fail_link is a node whose 26 children are all the root, so a step from it on any
// letter arrives at the root. Its own links are null, which ends a walk along fail_links or
// output_links there.
TEST(automaton, sentinel_leads_back_to_the_root_and_nowhere_else) {
    const trie t = build({"ab"});
    const node* sentinel = t.root->fail_link;
    ASSERT_NE(sentinel, nullptr);
    for (const node* child : sentinel->children) EXPECT_EQ(child, t.root);
    EXPECT_TRUE(sentinel->pattern_ids.empty());
    EXPECT_EQ(sentinel->fail_link, nullptr);
    EXPECT_EQ(sentinel->output_link, nullptr);
}

// The root is made by the first insert, so without one create_automaton has to cope with a null
// root and leave it null.
TEST(automaton, nothing_inserted_builds_nothing) {
    trie t;
    t.create_automaton();
    EXPECT_EQ(t.root, nullptr);
    EXPECT_EQ(t.pattern_count, 0);
}

TEST(trie, insert_numbers_patterns_where_they_end) {
    const trie t = build({"he", "she", "his", "hers"});
    EXPECT_EQ(t.pattern_count, 4);
    // The root, then h, he, her, hers, hi, his, s, sh and she: shared prefixes are stored once.
    EXPECT_EQ(count_nodes(t), 10U);
    EXPECT_EQ(node_at(t, "he")->pattern_ids, std::vector<int32_t>{0});
    EXPECT_EQ(node_at(t, "she")->pattern_ids, std::vector<int32_t>{1});
    EXPECT_EQ(node_at(t, "his")->pattern_ids, std::vector<int32_t>{2});
    EXPECT_EQ(node_at(t, "hers")->pattern_ids, std::vector<int32_t>{3});
    EXPECT_TRUE(node_at(t, "h")->pattern_ids.empty());
    EXPECT_TRUE(t.root->pattern_ids.empty());
}

TEST(trie, prefix_and_duplicate_add_ids_not_nodes) {
    trie t;
    t.insert("hers");
    t.insert("he");
    t.insert("hers");
    // The root and the four letters of "hers". "he" ends inside that path, and the second "hers"
    // adds id 2 to the node that already holds 0, in order of insertion.
    EXPECT_EQ(count_nodes(t), 5U);
    EXPECT_EQ(node_at(t, "he")->pattern_ids, std::vector<int32_t>{1});
    EXPECT_EQ(node_at(t, "hers")->pattern_ids, (std::vector<int32_t>{0, 2}));
}

TEST(trie, empty_pattern_creates_the_root_and_ends_there) {
    trie t;
    t.insert("");
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(count_nodes(t), 1U);
    EXPECT_EQ(t.root->pattern_ids, std::vector<int32_t>{0});
}

TEST(trie, to_index_maps_letters_to_slots_and_nothing_else_inside) {
    EXPECT_EQ(to_index('a'), 0);
    EXPECT_EQ(to_index('z'), 25);
    for (int b = 0; b < 256; ++b) {
        const int32_t k = to_index(static_cast<int8_t>(static_cast<unsigned char>(b)));
        const bool letter = b >= 'a' && b <= 'z';
        // The neighbours of the range show both edges: '`' gives -1 and '{' gives 26.
        EXPECT_EQ(k >= 0 && k < 26, letter) << "byte " << b;
    }
    // 0xff is -1 as int8_t, and -1 - 97 = -98.
    EXPECT_EQ(to_index(static_cast<int8_t>(0xff)), -98);  // bytes of 128 and above are negative
}

struct rejected_case {
    std::string pattern;
    std::size_t offset;  // of the first byte outside a-z
    unsigned char byte;  // that byte
    std::string message;
};

TEST(trie, rejects_bytes_outside_a_to_z_before_changing_anything) {
    // The bad bytes sit at the start, in the middle and at the end; of the two in the third case
    // the first is reported. A quote is printable but is still shown as an escape, since the
    // message puts quotes around the byte.
    const std::vector<rejected_case> cases = {
        {"abQ", 2, 'Q', "pattern 1 has byte 'Q' at offset 2; patterns may hold only the letters a-z"},
        {std::string("a\0b", 3), 1, 0, "pattern 1 has byte '\\x00' at offset 1; patterns may hold only the letters a-z"},
        {"\xe9t\xe9", 0, 0xe9, "pattern 1 has byte '\\xe9' at offset 0; patterns may hold only the letters a-z"},
        {"ab{", 2, '{', "pattern 1 has byte '{' at offset 2; patterns may hold only the letters a-z"},
        {"`", 0, '`', "pattern 1 has byte '`' at offset 0; patterns may hold only the letters a-z"},
        {"it's", 2, '\'', "pattern 1 has byte '\\x27' at offset 2; patterns may hold only the letters a-z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        trie fresh;
        EXPECT_THROW(fresh.insert(c.pattern), std::invalid_argument);
        // A null root shows that the bytes are checked before even the root is made.
        EXPECT_EQ(fresh.root, nullptr);
        EXPECT_EQ(fresh.pattern_count, 0);

        // The second pattern: its id, 1, is named in the message and given as data.
        trie t;
        t.insert("ab");
        try {
            t.insert(c.pattern);
            ADD_FAILURE() << "accepted";
        } catch (const pattern_error& e) {
            // The message is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.id(), 1);
            EXPECT_EQ(e.offset(), c.offset);
            EXPECT_EQ(e.byte(), c.byte);
        }
        EXPECT_EQ(t.pattern_count, 1);
        // The root, "a" and "ab". Had "it's" been inserted letter by letter until its bad byte,
        // nodes for "i" and "it" would be left behind.
        EXPECT_EQ(count_nodes(t), 3U);
    }
}

TEST(trie, rejects_a_pattern_of_two_gigabytes) {
    // Reserved, never touched: insert must refuse on the length alone.
    const std::size_t size = std::size_t{1} << 31U;
    // The size is 2147483648, one more than an int32_t can hold. Untouched anonymous pages read as
    // zero, a byte outside a-z, so getting length_error rather than invalid_argument also shows
    // that the length is checked first.
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    trie t;
    t.insert("a");
    EXPECT_THROW(t.insert(std::string_view(static_cast<const char*>(p), size)), std::length_error);
    EXPECT_EQ(t.pattern_count, 1);
    EXPECT_EQ(count_nodes(t), 2U);
    munmap(p, size);
}

TEST(trie, moving_hands_over_every_node) {
    trie a = build({"ab", "b"});
    // Nodes keep their addresses through a move, so the same root pointer is expected after each
    // one; the last move assigns into a trie that was itself moved from.
    const node* root = a.root;
    trie b = std::move(a);
    EXPECT_EQ(b.root, root);
    EXPECT_EQ(b.pattern_count, 2);
    EXPECT_EQ(a.root, nullptr);  // NOLINT(bugprone-use-after-move): moved-from state is specified
    a = std::move(b);
    EXPECT_EQ(a.root, root);
}

// Ten million letters: insertion, linking and release must not recurse.
TEST(trie_stress, ten_million_letter_pattern_builds_and_releases) {
    const std::string pattern(10'000'000, 'a');  // NOLINT(bugprone-string-constructor): meant to be huge
    trie t;
    t.insert(pattern);
    t.insert("aa");
    t.create_automaton();
    const node* deepest = node_at(t, pattern);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->pattern_ids, std::vector<int32_t>{0});
    // For a run of one letter the longest proper suffix is the same run one letter shorter.
    EXPECT_EQ(deepest->fail_link, node_at(t, std::string_view(pattern).substr(1)));
    // No pattern ends at any of the runs between, so the link to "aa" has to be handed down
    // through nearly ten million nodes.
    EXPECT_EQ(deepest->output_link, node_at(t, "aa"));
}

}  // namespace
