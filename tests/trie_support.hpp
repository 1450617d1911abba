// Helpers for looking at a trie in tests: nodes by the string they stand for,
// a node's name, and a count of the nodes reachable from the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <acmatch/trie.hpp>

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

using node = trie::__trieNode;

// The node standing for `path`, or null when there is none.
inline const node* node_at(const trie& t, std::string_view path) {
    const node* n = t.root;
    for (const char c : path) {
        if (n == nullptr) return nullptr;
        n = n->children[c - 'a'];
    }
    return n;
}

// The string a node stands for, "sentinel" for the root's fail_link and
// "null" for no node. Searches the trie breadth first.
inline std::string name_of(const trie& t, const node* target) {
    if (target == nullptr) return "null";
    if (t.root != nullptr && target == t.root->fail_link) return "sentinel";
    std::vector<std::pair<const node*, std::string>> level{{t.root, ""}};
    while (!level.empty()) {
        std::vector<std::pair<const node*, std::string>> next;
        for (const auto& [n, s] : level) {
            if (n == target) return s.empty() ? "root" : s;
            for (int k = 0; k < 26; ++k) {
                if (n->children[k] != nullptr) next.emplace_back(n->children[k], s + char('a' + k));
            }
        }
        level.swap(next);
    }
    return "not in trie";
}

inline std::size_t count_nodes(const trie& t) {
    std::size_t count = 0;
    std::vector<const node*> stack;
    if (t.root != nullptr) stack.push_back(t.root);
    while (!stack.empty()) {
        const node* n = stack.back();
        stack.pop_back();
        ++count;
        for (const node* c : n->children) {
            if (c != nullptr) stack.push_back(c);
        }
    }
    return count;
}
