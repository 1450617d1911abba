// Putting the stretches of a walk back in text order: the one join behind
// the program's output (app/ordered_output), the library's batches
// (automaton.hpp's walk) and the Python module's arrays.
//
// Threads walk stretches 0, 1, 2, ... out of order and hand over each
// stretch's results as chunks; chunks come out strictly in stretch order,
// and within a stretch in the order they were handed over. A stretch's
// turn ends when it is finished and its chunks are out.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace acmatch::detail {

// The bookkeeping alone, for a caller that holds its own lock (it must:
// none of this is thread-safe).
template <class chunk>
class stretch_queue {
public:
    void push(std::size_t stretch, chunk&& c) { stretches_[stretch].chunks.push_back(std::move(c)); }
    // Asks for memory only for a stretch ahead of the turn that has
    // handed over nothing.
    void finish(std::size_t stretch) {
        const auto it = stretches_.find(stretch);
        if (it != stretches_.end()) {
            it->second.done = true;
        } else if (stretch == turn_) {
            ++turn_;
        } else {
            stretches_[stretch].done = true;
        }
    }

    // The next chunk whose turn has come, or none (the turn's stretch has
    // sent nothing more yet, or every stretch handed over is out).
    std::optional<chunk> next() {
        for (;;) {
            const auto it = stretches_.find(turn_);
            if (it == stretches_.end()) return std::nullopt;
            if (!it->second.chunks.empty()) {
                chunk c = std::move(it->second.chunks.front());
                it->second.chunks.pop_front();
                return c;
            }
            if (!it->second.done) return std::nullopt;
            stretches_.erase(it);
            ++turn_;
        }
    }

    // The stretch whose chunks come out now.
    std::size_t turn() const { return turn_; }

private:
    struct waiting {
        std::deque<chunk> chunks;  // handed over, not yet out
        bool done = false;         // no more will come
    };
    std::map<std::size_t, waiting> stretches_;  // by number, from turn_ on
    std::size_t turn_ = 0;
};

// The join with its lock: out(chunk&) is called for each chunk in order,
// by whichever thread's put or finish lets it out, one at a time; the
// chunk is then kept as a spare for the next take().
template <class chunk>
class in_order {
public:
    // A chunk to fill: a spare, or a new one.
    chunk take() {
        const std::lock_guard<std::mutex> hold(lock_);
        if (spare_.empty()) return chunk{};
        chunk c = std::move(spare_.back());
        spare_.pop_back();
        return c;
    }

    template <class out_fn>
    void put(std::size_t stretch, chunk&& c, out_fn&& out) {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.push(stretch, std::move(c));
        drain(out);
    }

    template <class out_fn>
    void finish(std::size_t stretch, out_fn&& out) {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.finish(stretch);
        drain(out);
    }

private:
    template <class out_fn>
    void drain(out_fn& out) {
        while (std::optional<chunk> c = queue_.next()) {
            out(*c);
            c->clear();
            spare_.push_back(std::move(*c));
        }
    }

    std::mutex lock_;
    stretch_queue<chunk> queue_;
    std::vector<chunk> spare_;
};

}  // namespace acmatch::detail
