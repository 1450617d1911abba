// How often each pattern occurs, counted on many threads without keeping
// any occurrence: the library's count_per_pattern, the Python module's
// count_per_pattern* and the program's --count-per-pattern all count here.
//
// Each part of a walk counts into its thread's own counters (one a
// pattern, made once a thread and kept at zero between parts) and notes the
// ids it touched; at its end it adds those to where they go, so a hot
// pattern's counter is never shared between threads while they walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/text_source.hpp>
#include <acmatch/detail/walk.hpp>

namespace acmatch::detail {

class pattern_tally {
public:
    // Counters for ids 0 to patterns - 1.
    explicit pattern_tally(std::size_t patterns) {
        std::vector<uint64_t>& counts = per_thread<std::vector<uint64_t>, counters_tag>();
        if (counts.size() < patterns) counts.resize(patterns);
        counts_ = counts.data();
    }
    pattern_tally(const pattern_tally&) = delete;
    pattern_tally& operator=(const pattern_tally&) = delete;
    ~pattern_tally() {
        for (const int32_t id : touched_) counts_[id] = 0;  // given or not, the thread's counters are zero again
    }

    void add(int32_t id) {
        if (counts_[id]++ == 0) touched_.push_back(id);
    }
    // Calls to(id, count) for each id counted since the last give, then
    // starts again from zero.
    template <class to_fn>
    void give(to_fn&& to) {
        for (const int32_t id : touched_) {
            to(id, counts_[id]);
            counts_[id] = 0;
        }
        touched_.clear();
    }

private:
    uint64_t* counts_;
    std::vector<int32_t> touched_;
};

// Adds each pattern's occurrences in `source` (as walk() finds them) to
// counts[id], on up to `threads` threads; only those keep(start, end)
// takes.
template <class keep_fn>
void count_each(const compact_automaton& a, const text_source& source, std::span<uint64_t> counts, unsigned threads,
                keep_fn&& keep) {
    std::mutex lock;
    walk(a, source, [&](std::size_t, auto&& walk_stretch) {
        pattern_tally tally(counts.size());
        walk_stretch([&](uint64_t start, uint64_t end, int32_t id) {
            if (keep(start, end)) tally.add(id);
        });
        const std::lock_guard<std::mutex> hold(lock);
        tally.give([&](int32_t id, uint64_t n) { counts[static_cast<std::size_t>(id)] += n; });
    }, threads);
}

inline void count_each(const compact_automaton& a, const text_source& source, std::span<uint64_t> counts,
                       unsigned threads) {
    count_each(a, source, counts, threads, [](uint64_t, uint64_t) { return true; });
}

}  // namespace acmatch::detail
