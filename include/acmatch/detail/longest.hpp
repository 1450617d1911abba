// Leftmost-longest occurrences, picked from the walk's.
//
// The walks report every occurrence, by end (walk.hpp). longest_first
// takes them in that order, one stream for the whole range, and passes on
// the leftmost-longest ones: left to right, at each start the longest
// pattern that starts there (at one start and length, the lowest id: the
// first to come), then the next start at or after its end (one byte on
// past an empty pattern's). Where a start's occurrences are all in is known
// from the ends alone: one starting at s ends by s + max_depth, so once an
// occurrence ends past that, s is settled. So it holds only the best
// occurrence of each of the last max_depth + 1 starts, in a ring (of a
// power of two, so that a start's place is a mask, not a division).
//
// Because it sees one stream in order, the answer cannot depend on how the
// walk was cut into stretches or pieces: walk.hpp joins the stretches in
// order before them. A range's search starts at its `from`; a caller that
// goes on from a range starts the next one where the last occurrence
// picked ends, or at the range's end (acmatch.dask and finditer do).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace acmatch::detail {

class longest_first {
public:
    // Picks among occurrences that start in [from, limit); `lengths` by id.
    longest_first(std::span<const uint32_t> lengths, std::size_t max_depth, uint64_t from, uint64_t limit)
        : lengths_(lengths),
          ring_(std::bit_ceil(max_depth + 1)),
          mask_(ring_.size() - 1),
          depth_(max_depth),
          free_(from),
          next_(from),
          limit_(limit) {}

    // One occurrence of the walk's, in its order; out(start, end, id) for
    // each one picked, in text order.
    template <class out_fn>
    void take(uint64_t end, int32_t id, out_fn& out) {
        if (end > depth_) settle(end - depth_, out);  // the starts before are all in
        const uint32_t length = lengths_[static_cast<std::size_t>(id)];
        const uint64_t start = end - length;
        if (start < free_ || start < next_ || start >= limit_) return;
        candidate& c = ring_[start & mask_];
        if (!c.held) {
            c = {length, id, true};
            ++held_;
        } else if (length > c.length) {
            c.length = length;
            c.id = id;
        }
    }

    // At the end of the walk: the rest.
    template <class out_fn>
    void finish(out_fn& out) {
        settle(UINT64_MAX, out);
    }

private:
    struct candidate {
        uint32_t length = 0;
        int32_t id = 0;
        bool held = false;
    };

    // Passes on what is picked among the starts before `before`.
    template <class out_fn>
    void settle(uint64_t before, out_fn& out) {
        for (; next_ < before && held_ > 0; ++next_) {
            candidate& c = ring_[next_ & mask_];
            if (!c.held) continue;
            c.held = false;
            --held_;
            if (next_ < free_) continue;
            out(next_, next_ + c.length, c.id);
            free_ = next_ + std::max<uint32_t>(c.length, 1);
        }
        next_ = std::max(next_, before);
    }

    std::span<const uint32_t> lengths_;
    std::vector<candidate> ring_;  // by start modulo its size: the best so far
    uint64_t mask_;                // ring_.size() - 1
    uint64_t depth_;               // max_depth: no occurrence is longer
    std::size_t held_ = 0;         // candidates in the ring
    uint64_t free_;                // where the next occurrence picked may start
    uint64_t next_;                // the first start not settled yet
    uint64_t limit_;               // starts from here on are not picked
};

}  // namespace acmatch::detail
