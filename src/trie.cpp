#include <acmatch/trie.hpp>

#include <deque>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/node_pool.hpp>
#include <acmatch/detail/pattern_check.hpp>

namespace acmatch {

namespace detail {
struct trie_nodes : object_pool<trie::__trieNode> {};
}  // namespace detail

namespace {

using node = trie::__trieNode;

}  // namespace

pattern_error::pattern_error(int64_t id, std::size_t offset, unsigned char byte)
    : std::invalid_argument("pattern " + std::to_string(id) + " has byte " +
                            detail::quote_bytes(std::string(1, static_cast<char>(byte))) + " at offset " +
                            std::to_string(offset) + "; patterns may hold only the letters a-z"),
      id_(id),
      offset_(offset),
      byte_(byte) {}

namespace detail {

void check_length(std::string_view pattern, int64_t id) {
    if (pattern.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("pattern " + std::to_string(id) + " is " + std::to_string(pattern.size()) +
                                " bytes long; patterns may be at most 2147483647 bytes");
    }
}

void check_pattern(std::string_view pattern, int64_t id) {
    check_length(pattern, id);
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        if (!is_letter(pattern[j])) throw pattern_error(id, j, static_cast<unsigned char>(pattern[j]));
    }
}

}  // namespace detail

trie::trie() = default;
trie::~trie() = default;

std::size_t trie::node_count() const { return nodes_ ? nodes_->size() : 0; }

trie::trie(trie&& other) noexcept
    : root(std::exchange(other.root, nullptr)),
      pattern_count(std::exchange(other.pattern_count, 0)),
      nodes_(std::move(other.nodes_)) {}

trie& trie::operator=(trie&& other) noexcept {
    if (this != &other) {
        root = std::exchange(other.root, nullptr);
        pattern_count = std::exchange(other.pattern_count, 0);
        nodes_ = std::move(other.nodes_);
    }
    return *this;
}

void trie::insert(std::string_view pattern) {
    // The links are set once, for the nodes there are then: a node added
    // after them would have none, and a walk would follow a null link.
    if (root != nullptr && root->fail_link != nullptr) {
        throw std::logic_error("insert after create_automaton: the automaton is built; insert every pattern first");
    }
    detail::check_pattern(pattern, pattern_count);
    if (root == nullptr) {
        if (!nodes_) nodes_ = std::make_unique<detail::trie_nodes>();
        root = nodes_->make();
    }
    node* cur = root;
    const auto length = static_cast<int32_t>(pattern.size());
    for (int32_t j = 0; j < length; ++j) {
        node*& child = cur->children[to_index(static_cast<int8_t>(pattern[static_cast<std::size_t>(j)]))];
        if (child == nullptr) child = nodes_->make();
        cur = child;
    }
    cur->pattern_ids.push_back(pattern_count);
    ++pattern_count;
}

// Prefetching for the breadth-first pass. On a big trie every node the pass
// touches is a cache miss: the node taken from the queue, the node its
// failure link leads to, the child slots read there, and the children whose
// links it writes. The pass looks ahead in its queue and asks for these in
// three steps, each needing what the one before brought in: a node three
// steps ahead, its failure node two steps ahead, and the nodes behind the
// failure node's child slots one step ahead.
namespace {

constexpr std::size_t prefetch_step = 8;  // queue entries between the steps

void prefetch_lines(const node* n) {
    const char* const bytes = reinterpret_cast<const char*>(n);
    for (std::size_t at = 0; at < sizeof(node); at += 64) __builtin_prefetch(bytes + at, 1);
    __builtin_prefetch(bytes + sizeof(node) - 1, 1);
}

// Walks ahead of the pass the failure chains it will walk for the children
// of `u` (reading nodes brought in earlier), and brings in the nodes the
// chains end at and the children whose links the pass will write.
void prefetch_targets(const node* u) {
    for (int32_t k = 0; k < 26; ++k) {
        const node* const v = u->children[k];
        if (v == nullptr) continue;
        const node* f = u->fail_link;
        while (f->children[k] == nullptr) f = f->fail_link;
        __builtin_prefetch(f->children[k]);
    }
}

}  // namespace

void trie::create_automaton() {
    if (root == nullptr) return;
    std::deque<node*> queue{root};
    node* const sentinel = nodes_->make();
    for (node*& child : sentinel->children) child = root;
    root->fail_link = sentinel;
    while (!queue.empty()) {
        const std::size_t waiting = queue.size();
        if (waiting > 3 * prefetch_step) prefetch_lines(queue[3 * prefetch_step]);
        if (waiting > 2 * prefetch_step) prefetch_lines(queue[2 * prefetch_step]->fail_link);
        if (waiting > prefetch_step) prefetch_targets(queue[prefetch_step]);
        node* const u = queue.front();
        queue.pop_front();
        for (int32_t k = 0; k < 26; ++k) {
            node* const v = u->children[k];
            if (v == nullptr) continue;
            node* f = u->fail_link;
            while (f->children[k] == nullptr) f = f->fail_link;
            node* const w = f->children[k];
            v->fail_link = w;
            v->output_link = w->pattern_ids.empty() ? w->output_link : w;
            queue.push_back(v);
        }
    }
}

}  // namespace acmatch
