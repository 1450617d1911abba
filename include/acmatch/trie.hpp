// The keyword trie and Aho-Corasick automaton over the letters a-z.
//
// A `trie` holds a root node and numbers the patterns it is given 0, 1, 2, ...
// in insertion order. Each `__trieNode` stands for the string spelled by the
// letters on the path from the root to it; the root stands for the empty
// string, and no two nodes stand for the same string. A pattern's id sits in
// the `pattern_ids` of the node that stands for it; within a node ids ascend.
//
// `create_automaton` then adds a sentinel node above the root (all 26 of its
// children are the root, so every walk along failure links stops there at the
// latest) and fills in, for every node, the failure link (the longest proper
// suffix that is also a node) and, below the root, the output link (the
// nearest node on the failure chain that ends a pattern, or null). Missing
// edges stay null: transitions are not completed into a full table.
//
// The trie owns every node, the sentinel included, and releases them without
// recursion. Nodes are created one at a time with every field empty or null,
// in a pool of the trie's own, and are never copied or moved; the fields are
// public and read directly by the matcher and by tests.
#pragma once

#include <acmatch/options.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <memory>
#include <vector>

namespace acmatch {

namespace detail {
struct trie_nodes;  // the storage of one trie's nodes
}  // namespace detail

// Maps a letter to its child slot: 'a' gives 0, 'z' gives 25. Any other byte
// (taken as a signed 8-bit value) gives an index outside 0-25.
inline int32_t to_index(int8_t c) { return int32_t{c} - int32_t{'a'}; }

// A pattern refused for a byte outside a-z, with what a front end needs to
// word it its own way: the pattern's id, the byte and its offset. what()
// says it whole: "pattern 3 has byte 'Q' at offset 2; patterns may hold
// only the letters a-z".
class pattern_error : public std::invalid_argument {
public:
    pattern_error(int64_t id, std::size_t offset, unsigned char byte);
    int64_t id() const noexcept { return id_; }               // the pattern's id
    std::size_t offset() const noexcept { return offset_; }   // where the byte lies in the pattern
    unsigned char byte() const noexcept { return byte_; }     // the byte

private:
    int64_t id_;
    std::size_t offset_;
    unsigned char byte_;
};

class trie {
public:
    // One node of the trie; value-initialised on creation.
    struct __trieNode {  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
        std::vector<int32_t> pattern_ids;  // ids of the patterns ending exactly here, ascending
        __trieNode* output_link;           // nearest pattern-ending node on the failure chain, or null
        __trieNode* children[26];          // child per letter, indexed by to_index; null: no edge
        __trieNode* fail_link;             // longest proper suffix that is a node (root: the sentinel)
    };

    __trieNode* root = nullptr;  // null until the first insertion
    int32_t pattern_count = 0;   // patterns inserted so far; the id the next one receives

    trie();
    ~trie();
    trie(const trie&) = delete;
    trie& operator=(const trie&) = delete;
    trie(trie&& other) noexcept;
    trie& operator=(trie&& other) noexcept;

    // Adds `pattern` with id `pattern_count`. A pattern holding a byte outside
    // a-z throws pattern_error (a std::invalid_argument), one of 2^31 bytes
    // or more throws std::length_error ("pattern 3 is ... bytes long; ...");
    // both before anything changes. Once create_automaton has run, insert
    // throws std::logic_error.
    void insert(std::string_view pattern);

    // Sets every failure and output link. Call once, after the last insertion.
    // Does nothing when nothing was inserted.
    void create_automaton();

    // Nodes made so far (the sentinel included).
    std::size_t node_count() const;

private:
    // Storage of every node, the sentinel included; made on the first
    // insertion, so an empty trie allocates nothing.
    std::unique_ptr<detail::trie_nodes> nodes_;
};

}  // namespace acmatch
