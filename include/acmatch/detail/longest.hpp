// Leftmost-longest occurrences, picked from the walk's.
//
// The walks report every occurrence, by end (walk.hpp). Picking the
// leftmost-longest ones from them takes two steps:
//
//   best_per_start  takes occurrences in the walk's order and passes on, in
//                   start order, the best one of each start in [from,
//                   limit): the longest (at one length, the lowest id: the
//                   first to come). Where a start's occurrences are all in
//                   is known from the ends alone: one starting at s ends by
//                   s + max_depth, so once an occurrence ends past that, s
//                   is settled. So it holds only the best occurrence of each
//                   of the last max_depth + 1 starts, in a ring (of a power
//                   of two, so that a start's place is a mask, not a
//                   division), with a bit a place to skip the empty ones.
//   leftmost_chain  takes those in start order and keeps each one that
//                   starts at or after the end of the one kept before (one
//                   byte on past an empty pattern's).
//
// The first step needs nothing from before its starts, so each stretch of
// a walk takes it on its own thread, over every occurrence of the starts it
// owns (walk.hpp walks max_depth past the stretch for them). The second is
// one cheap step per start, run in text order over the stretches joined.
// So the answer cannot depend on how the walk was cut.
//
// A range's search starts at its `from`; a caller that goes on from a
// range starts the next one where the last occurrence picked ends, or at
// the range's end (acmatch.dask and finditer do).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace acmatch::detail {

class best_per_start {
public:
    struct candidate {
        uint32_t length;
        int32_t id;
    };
    // The ring: a candidate and a bit for each place; a set bit marks a
    // place that holds one. Bits let settle() go from candidate to
    // candidate, not place by place.
    struct ring {
        std::vector<candidate> places;
        std::vector<uint64_t> held;
    };

    // Starts in [from, limit) over `storage`, which must hold no candidate
    // (it holds none again once finish() or the destructor has run); no
    // occurrence is longer than `max_depth`.
    best_per_start(std::size_t max_depth, uint64_t from, uint64_t limit, ring& storage)
        : ring_(storage), depth_(max_depth), next_(from), limit_(limit) {
        const std::size_t size = std::max<std::size_t>(std::bit_ceil(max_depth + 1), 64);
        if (ring_.places.size() < size) {
            ring_.places.resize(size);
            ring_.held.resize(size / 64);
        }
        mask_ = size - 1;
    }
    best_per_start(const best_per_start&) = delete;
    best_per_start& operator=(const best_per_start&) = delete;
    ~best_per_start() {
        if (held_ > 0) std::fill(ring_.held.begin(), ring_.held.end(), 0);  // left by an exception
    }

    // One occurrence of the walk's, in its order; out(start, end, id) for
    // each start settled, in start order. Of two occurrences at one start,
    // the one that ends later is the longer: it replaces the other; at one
    // end the first stays (the lowest id of one pattern text).
    template <class out_fn>
    void take(uint64_t start, uint64_t end, int32_t id, out_fn& out) {
        if (end > depth_ && end - depth_ > next_) settle(end - depth_, out);  // the starts before are all in
        const auto length = static_cast<uint32_t>(end - start);
        if (start < next_ || start >= limit_) return;
        const uint64_t place = start & mask_;
        uint64_t& word = ring_.held[place >> 6U];
        const uint64_t bit = uint64_t{1} << (place & 63U);
        candidate& c = ring_.places[place];
        if ((word & bit) == 0) {
            word |= bit;
            ++held_;
        } else if (length <= c.length) {
            return;
        }
        c = {length, id};
    }

    // At the end of the walk: the rest.
    template <class out_fn>
    void finish(out_fn& out) {
        settle(UINT64_MAX, out);
    }

private:
    // Passes on the best of each start before `before`, in order.
    template <class out_fn>
    void settle(uint64_t before, out_fn& out) {
        while (held_ > 0 && next_ < before) {
            const uint64_t place = next_ & mask_;
            const uint64_t rest = ring_.held[place >> 6U] >> (place & 63U);
            if (rest == 0) {  // on to the next word, but no further than `before`
                next_ = std::min(before, next_ + 64 - (place & 63U));
                continue;
            }
            const uint64_t at = next_ + static_cast<uint64_t>(std::countr_zero(rest));
            if (at >= before) break;
            next_ = at;
            const uint64_t found = next_ & mask_;
            ring_.held[found >> 6U] &= ~(uint64_t{1} << (found & 63U));
            --held_;
            const candidate c = ring_.places[found];
            out(next_, next_ + c.length, c.id);
            ++next_;
        }
        next_ = std::max(next_, before);
    }

    ring& ring_;         // by start modulo its size: the best so far
    uint64_t mask_ = 0;  // the ring's size - 1
    uint64_t depth_;     // max_depth: no occurrence is longer
    std::size_t held_ = 0;
    uint64_t next_;   // the first start not settled yet
    uint64_t limit_;  // starts from here on are not taken
};

// The second step: best_per_start's output, in start order, to the
// leftmost-longest occurrences.
class leftmost_chain {
public:
    explicit leftmost_chain(uint64_t from) : free_(from) {}

    template <class out_fn>
    void take(uint64_t start, uint64_t end, int32_t id, out_fn& out) {
        if (start < free_) return;
        out(start, end, id);
        free_ = std::max(end, start + 1);
    }

private:
    uint64_t free_;  // where the next occurrence kept may start
};

}  // namespace acmatch::detail
