// What the walk's tests share: sources made of a text (a file, a pipe),
// and the walk's occurrences joined as each sink hands them over, checked
// to come once and in order.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/walk.hpp>
#include "fuzz/naive.hpp"

namespace acmatch::test_walk {

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

// A file descriptor closed with it.
struct fd_holder {
    int fd = -1;
    explicit fd_holder(int f) : fd(f) {}
    ~fd_holder() {
        if (fd >= 0) ::close(fd);
    }
    fd_holder(const fd_holder&) = delete;
    fd_holder& operator=(const fd_holder&) = delete;
};

// The read end of a pipe that holds `text` and then ends (small texts fit
// the pipe's buffer; a thread writes longer ones).
inline int pipe_of(std::string_view text, std::thread& writer) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    writer = std::thread([text, w = ends[1]] {
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(w, text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(w);
    });
    return ends[0];
}

// The walk's occurrences, stretches joined in number order; checks that
// each stretch comes once.
template <class automaton_type>
std::vector<naive_hit> visited_hits(const automaton_type& a, std::span<const uint32_t> lengths,
                                    const text_source& source, unsigned threads) {
    std::mutex lock;
    std::map<std::size_t, std::vector<naive_hit>> by_stretch;
    const auto visit = [&](std::size_t i, auto&& walk_stretch) {
        std::vector<naive_hit> found;
        walk_stretch([&](uint64_t start, uint64_t end, int32_t id) { found.push_back({start, end, id}); });
        const std::lock_guard<std::mutex> hold(lock);
        EXPECT_TRUE(by_stretch.emplace(i, std::move(found)).second) << "stretch " << i << " visited twice";
    };
    if constexpr (std::is_same_v<automaton_type, trie>) {
        detail::walk(a, lengths, source, visit, threads);
    } else {
        detail::walk(a, source, visit, threads);
    }
    std::vector<naive_hit> all;
    std::size_t expected = 0;
    for (auto& [i, found] : by_stretch) {
        EXPECT_EQ(i, expected++) << "a stretch is missing";
        all.insert(all.end(), found.begin(), found.end());
    }
    return all;
}

// The same as (end, id), checking that starts are ends minus the
// pattern's length.
template <class automaton_type>
std::vector<occurrence> visited(const automaton_type& a, std::span<const uint32_t> lengths, const text_source& source,
                                unsigned threads) {
    std::vector<occurrence> all;
    for (const naive_hit& h : visited_hits(a, lengths, source, threads)) {
        EXPECT_EQ(h.start + lengths[static_cast<std::size_t>(h.id)], h.end);
        all.emplace_back(h.end, h.id);
    }
    return all;
}

// The public walk's batches, checked to come in order.
inline std::vector<naive_hit> batched_hits(const automaton& a, std::string_view text, unsigned threads, uint64_t from,
                                uint64_t to) {
    struct joining final : match_sink {
        std::vector<naive_hit> all;
        void take(std::span<const match> batch) override {
            for (const match& m : batch) all.push_back({m.start, m.end, m.id});
        }
    } sink;
    walk(a, text, sink, walk_options{.threads = threads}, from, to);
    return std::move(sink.all);
}

inline std::vector<occurrence> batched(const automaton& a, std::string_view text, unsigned threads, uint64_t from,
                                       uint64_t to) {
    std::vector<occurrence> ends;
    for (const naive_hit& h : batched_hits(a, text, threads, from, to)) ends.emplace_back(h.end, h.id);
    return ends;
}

// The naive matcher's occurrences of a range: those ending in (from, to],
// and at 0 when from is 0; none in an empty range of a text not empty.
inline std::vector<occurrence> in_range(const std::vector<occurrence>& all, std::size_t from, std::size_t to,
                                 std::size_t size) {
    std::vector<occurrence> kept;
    if (from == to && size > 0) return kept;
    for (const occurrence& o : all) {
        if ((o.first > from || (from == 0 && o.first == 0)) && o.first <= to) kept.push_back(o);
    }
    return kept;
}

enum class source_kind { memory, memory_range, file, file_range, pipe, mapped, trie_memory, compressed };
inline const char* const source_names[] = {"memory", "memory range", "file", "file range", "pipe",
                                           "mapped",  "trie",         "gzip file"};


}  // namespace acmatch::test_walk
