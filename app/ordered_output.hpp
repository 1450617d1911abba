// The output of a walk cut into stretches (find_all_split). Each stretch's
// lines arrive as chunks from the thread that walks it; the chunks go out
// with write(2) in stretch order, so the output is byte for byte what one
// walk writes. Whichever thread hands over a chunk or finishes a stretch
// writes what has become writable, one thread at a time.
//
// Memory stays bounded: a thread whose chunk is not the next to go out
// waits while more than `limit` bytes are waiting. The thread of the
// stretch being written never waits, and stretches are claimed in order, so
// the writing always moves on. Once a write fails, or a stretch is
// abandoned, every later put throws output_stopped, so all walks end soon.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Thrown by put once the output has stopped; ends the walk that put it.
struct output_stopped {};

// A run of bytes handed over whole.
struct output_chunk {
    std::unique_ptr<char[]> bytes;  // the lines
    std::size_t size = 0;           // bytes used
};

// Every chunk buffer a line_writer takes from an ordered_output holds this
// many bytes; written buffers are kept and handed out again, so fresh
// memory is not faulted in for every chunk.
constexpr std::size_t output_chunk_capacity = std::size_t{1} << 20U;

class ordered_output {
public:
    ordered_output(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

    // Stretch `stretch`'s next chunk. May write, and may wait (see above);
    // throws output_stopped once the output has stopped.
    void put(std::size_t stretch, output_chunk chunk);

    // Stretch `stretch` has no more lines; may write.
    void finish(std::size_t stretch);

    // A buffer of output_chunk_capacity bytes, written out before if any is.
    std::unique_ptr<char[]> buffer();

    // Stops the output after a walk failed: later puts throw.
    void abandon();

    // The errno of the failed write (0: none failed).
    int error() const;

    // Whether any stretch has handed over a chunk.
    bool received_any() const;

private:
    struct stretch_output {
        std::deque<output_chunk> chunks;  // handed over, not yet written
        bool done = false;                // no more chunks will come
    };

    // Writes, in order, all that can be written, unless another thread is
    // at it. Called with `hold` locked; unlocks it while writing.
    void drain(std::unique_lock<std::mutex>& hold);

    const int fd_;                              // where the lines go
    const std::size_t limit_;                   // bytes that may wait
    mutable std::mutex lock_;                   // guards all below
    std::condition_variable changed_;           // the turn, waiting bytes or the error changed
    std::map<std::size_t, stretch_output> stretches_;  // by number, from turn_ on
    std::vector<std::unique_ptr<char[]>> spare_;       // written buffers, to hand out again
    std::size_t turn_ = 0;                      // the stretch being written
    std::size_t waiting_ = 0;                   // bytes handed over, not yet written
    bool received_ = false;                     // some chunk was handed over
    bool writing_ = false;                      // a thread is in drain
    bool stopped_ = false;                      // a write failed or a walk was abandoned
    int error_ = 0;                             // errno of the failed write
};
