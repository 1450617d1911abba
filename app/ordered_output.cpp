#include "ordered_output.hpp"

#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "output.hpp"

namespace acmatch::app {

namespace {

// A fresh buffer. Its pages are filled in by the line_writer a part at a
// time, each part at once: with a thread ahead of the writer, buffers pile
// up, and faulting their pages in one by one cost dense output (about 90
// bytes of lines per byte of text) a fifth of its time.
std::unique_ptr<char[]> fresh_buffer() { return std::make_unique_for_overwrite<char[]>(output_chunk_capacity); }

}  // namespace

// The turn's buffer is had before anything is written: when there is no
// memory even for it, the run fails before its first line.
ordered_output::ordered_output(int fd, std::size_t limit)
    : fd_(fd), limit_(limit), kept_(fresh_buffer()), held_(output_chunk_capacity) {
    spare_.reserve(limit / output_chunk_capacity + 1);  // giving a buffer back asks for no memory
}

void ordered_output::put(std::size_t stretch, output_chunk chunk) {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopped_) throw output_stopped{};
    received_ = true;
    const std::size_t capacity = chunk.capacity;
    try {
        queue_.push(stretch, std::move(chunk));  // on failure, chunk is left as it was
    } catch (const std::bad_alloc&) {
        write_in_turn(hold, stretch, chunk.fd, {chunk.bytes.get(), chunk.size});
        give_back(chunk);
        if (stopped_) throw output_stopped{};
        return;
    }
    waiting_ += capacity;
    drain(hold);
    changed_.wait(hold, [&] { return stopped_ || waiting_ <= limit_ || stretch <= queue_.turn(); });
    if (stopped_) throw output_stopped{};
}

void ordered_output::note(std::size_t stretch, int fd, std::string_view bytes) {
    output_chunk chunk;
    try {
        chunk = {std::make_unique_for_overwrite<char[]>(bytes.size()), bytes.size(), bytes.size(), fd};
    } catch (const std::bad_alloc&) {
        std::unique_lock<std::mutex> hold(lock_);
        if (stopped_) throw output_stopped{};
        write_in_turn(hold, stretch, fd, bytes);
        if (stopped_) throw output_stopped{};
        return;
    }
    std::memcpy(chunk.bytes.get(), bytes.data(), bytes.size());
    put(stretch, std::move(chunk));
}

void ordered_output::finish(std::size_t stretch) {
    std::unique_lock<std::mutex> hold(lock_);
    try {
        queue_.finish(stretch);
    } catch (const std::bad_alloc&) {
        // No room to mark it ahead of its turn: at its turn, finishing
        // it asks for no memory.
        if (own_turn(hold, stretch)) queue_.finish(stretch);
    }
    drain(hold);
}

std::unique_ptr<char[]> ordered_output::buffer(std::size_t stretch) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (stopped_) throw output_stopped{};
        const bool turn = stretch <= queue_.turn();
        if (!spare_.empty()) {
            std::unique_ptr<char[]> b = std::move(spare_.back());
            spare_.pop_back();
            return b;
        }
        if (turn && kept_) return std::move(kept_);
        if (!short_of_memory_ && held_ + output_chunk_capacity <= limit_) {
            held_ += output_chunk_capacity;
            hold.unlock();
            try {
                return fresh_buffer();
            } catch (const std::bad_alloc&) {
                // Go on with the buffers there are: the turn's kept one
                // comes back to it as soon as its chunk is written.
                hold.lock();
                held_ -= output_chunk_capacity;
                short_of_memory_ = true;
                continue;
            }
        }
        // Every buffer is out: a written chunk gives one back.
        changed_.wait(hold);
    }
}

void ordered_output::give_back(output_chunk& chunk) {
    if (chunk.capacity != output_chunk_capacity) return;  // not one of ours: freed with the chunk
    if (!kept_) {
        kept_ = std::move(chunk.bytes);
    } else {
        spare_.push_back(std::move(chunk.bytes));
    }
}

void ordered_output::abandon() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    changed_.notify_all();
}

int ordered_output::error() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return error_;
}

bool ordered_output::received_any() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

void ordered_output::drain(std::unique_lock<std::mutex>& hold) {
    if (writing_) return;  // that thread will find what was just added
    writing_ = true;
    while (!stopped_) {
        const std::size_t turn = queue_.turn();
        std::optional<output_chunk> next = queue_.next();
        if (queue_.turn() != turn) changed_.notify_all();
        if (!next) break;
        output_chunk chunk = std::move(*next);
        write_unlocked(hold, chunk.fd, {chunk.bytes.get(), chunk.size});
        waiting_ -= chunk.capacity;
        give_back(chunk);
        changed_.notify_all();
    }
    writing_ = false;
    changed_.notify_all();  // the turn or the writer changed
}

void ordered_output::write_in_turn(std::unique_lock<std::mutex>& hold, std::size_t stretch, int fd,
                                   std::string_view bytes) {
    if (!own_turn(hold, stretch)) return;
    writing_ = true;
    write_unlocked(hold, fd, bytes);
    writing_ = false;
    changed_.notify_all();
}

// At the stretch's turn, with no thread writing, every chunk it queued
// before is out: drain stops only when the turn's queue is empty.
bool ordered_output::own_turn(std::unique_lock<std::mutex>& hold, std::size_t stretch) {
    changed_.wait(hold, [&] { return stopped_ || (queue_.turn() == stretch && !writing_); });
    return !stopped_;
}

void ordered_output::write_unlocked(std::unique_lock<std::mutex>& hold, int fd, std::string_view bytes) {
    if (fd == if_preceded) {
        if (!wrote_lines_) return;
        fd = -1;
    }
    if (fd < 0 && !bytes.empty()) wrote_lines_ = true;
    hold.unlock();
    int failed = 0;
    try {
        write_all(fd >= 0 ? fd : fd_, bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        if (fd < 0) failed = e.code().value();  // a note's failed write is ignored
    }
    hold.lock();
    if (failed != 0) {
        error_ = failed;
        stopped_ = true;
    }
}

}  // namespace acmatch::app
