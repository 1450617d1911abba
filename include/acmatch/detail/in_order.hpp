// Putting the stretches of a walk back in text order: the one join behind
// the program's output (app/ordered_output), the library's batches
// (automaton.hpp's walk) and the Python module's arrays.
//
// Threads walk stretches 0, 1, 2, ... out of order and hand over each
// stretch's results as chunks; chunks come out strictly in stretch order,
// and within a stretch in the order they were handed over. A stretch's
// turn ends when it is finished and its chunks are out.
#pragma once

#include <condition_variable>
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
// by whichever thread's put or finish lets it out, one at a time, without
// the lock held; the chunk is then kept as a spare for the next take().
template <class chunk>
class in_order {
public:
    // `most_waiting`: how many chunks may wait while one thread lets them
    // out before a walk that runs ahead waits.
    explicit in_order(std::size_t most_waiting = 64) : most_waiting_(most_waiting) {}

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
        std::unique_lock<std::mutex> hold(lock_);
        queue_.push(stretch, std::move(c));
        ++waiting_;
        // While another thread lets chunks out, a walk that runs ahead
        // waits once many wait, so memory stays bounded by them.
        room_.wait(hold, [this] { return !draining_ || waiting_ <= most_waiting_; });
        drain(hold, out);
    }

    template <class out_fn>
    void finish(std::size_t stretch, out_fn&& out) {
        std::unique_lock<std::mutex> hold(lock_);
        queue_.finish(stretch);
        drain(hold, out);
    }

private:
    // Lets out what has become writable. One thread at a time lets chunks
    // out, without the lock, so the others go on handing theirs over (a
    // slow out, such as writing, does not stall the walks); one that finds
    // another letting out leaves its chunk to it.
    template <class out_fn>
    void drain(std::unique_lock<std::mutex>& hold, out_fn& out) {
        if (draining_) return;
        draining_ = true;
        try {
            while (std::optional<chunk> c = queue_.next()) {
                const bool room = --waiting_ <= most_waiting_;  // one waiting walk may go on
                hold.unlock();
                if (room) room_.notify_one();
                out(*c);
                c->clear();
                hold.lock();
                spare_.push_back(std::move(*c));
            }
        } catch (...) {
            if (!hold.owns_lock()) hold.lock();
            draining_ = false;
            room_.notify_all();
            throw;
        }
        draining_ = false;
        room_.notify_all();
    }

    const std::size_t most_waiting_;
    bool draining_ = false;    // a thread is letting chunks out
    std::size_t waiting_ = 0;  // chunks handed over, not yet out
    std::condition_variable room_;
    std::mutex lock_;
    stretch_queue<chunk> queue_;
    std::vector<chunk> spare_;
};

}  // namespace acmatch::detail
