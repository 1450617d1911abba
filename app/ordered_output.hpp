// The output of a walk cut into stretches (detail/walk.hpp). Each stretch's
// lines arrive as chunks from the thread that walks it; the chunks go out
// with write(2) in stretch order, so the output is byte for byte what one
// walk writes. Whichever thread hands over a chunk or finishes a stretch
// writes what has become writable, one thread at a time.
//
// Memory stays bounded by `limit`, counting what is held rather than what
// is used: every buffer lent out, waiting in a chunk or kept for reuse
// counts its whole capacity. A thread whose stretch is not the one being
// written waits for a buffer while `limit` bytes are held, and waits after
// handing over a chunk while more than `limit` bytes wait to be written.
// The thread of the stretch being written never waits on the limit, and
// one buffer is kept back for it alone: stretches are claimed in order, so
// the writing always moves on, and when memory for more buffers cannot be
// had the walk goes on with the buffers it has (at the least, that one).
// A chunk or a finished stretch that cannot be queued for want of memory
// waits for its stretch's turn and is written, or ended, there.
// Once a write fails, or a stretch is abandoned, every later put throws
// output_stopped, so all walks end soon.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <acmatch/detail/in_order.hpp>

namespace acmatch::app {

// Thrown by put once the output has stopped; ends the walk that put it.
struct output_stopped {};

// A run of bytes handed over whole.
struct output_chunk {
    std::unique_ptr<char[]> bytes;  // the lines
    std::size_t size = 0;           // bytes used
    std::size_t capacity = size;    // bytes held by `bytes`
    int fd = -1;                    // where it goes: -1 the output's own descriptor (ordered_output::if_preceded: see there)
};

// Every chunk buffer a line_writer takes from an ordered_output holds this
// many bytes; written buffers are kept (within the limit) and handed out
// again, so fresh memory is not faulted in for every chunk.
constexpr std::size_t output_chunk_capacity = std::size_t{1} << 20U;

class ordered_output {
public:
    // Lines go to `fd`; at most `limit` bytes are held, and never fewer
    // than the one buffer kept for the turn. Throws std::bad_alloc when
    // even that buffer cannot be had.
    ordered_output(int fd, std::size_t limit);

    // Stretch `stretch`'s next chunk. May write, and may wait (see above);
    // throws output_stopped once the output has stopped.
    void put(std::size_t stretch, output_chunk chunk);

    // `bytes` written to `fd` in stretch `stretch`'s place, after its lines
    // put so far (a file's error on standard error, in the order of the
    // files); a failed write there is ignored. May write and wait as put.
    void note(std::size_t stretch, int fd, std::string_view bytes);

    // The `fd` of a note written to the output only if some line was
    // written before it (a separator between groups of lines, whichever
    // stretch wrote the group before).
    static constexpr int if_preceded = -2;

    // Stretch `stretch` has no more lines; may write.
    void finish(std::size_t stretch);

    // A buffer of output_chunk_capacity bytes for stretch `stretch`'s
    // lines; may wait (see above). Throws output_stopped once the output
    // has stopped, and std::bad_alloc only when not even the kept buffer
    // could be had.
    std::unique_ptr<char[]> buffer(std::size_t stretch);

    // Stops the output after a walk failed: later puts throw.
    void abandon();

    // The errno of the failed write (0: none failed).
    int error() const;

    // Whether any stretch has handed over a chunk.
    bool received_any() const;

private:
    // Writes, in order, all that can be written, unless another thread is
    // at it. Called with `hold` locked; unlocks it while writing.
    void drain(std::unique_lock<std::mutex>& hold);

    // Short of memory to queue them: writes `bytes` to `fd` (-1: the
    // output) at stretch `stretch`'s turn, after the chunks it queued.
    // Returns at once if the output has stopped. Called with `hold`
    // locked; unlocks it while waiting and writing.
    void write_in_turn(std::unique_lock<std::mutex>& hold, std::size_t stretch, int fd, std::string_view bytes);

    // Waits until stretch `stretch`'s turn has come and no thread writes;
    // false if the output stopped first. Called with `hold` locked.
    bool own_turn(std::unique_lock<std::mutex>& hold, std::size_t stretch);

    // Writes `bytes` to `fd` (-1: the output) with `hold` unlocked; a
    // failed write to the output stops it.
    void write_unlocked(std::unique_lock<std::mutex>& hold, int fd, std::string_view bytes);

    // Takes back a written chunk's buffer: as the turn's kept buffer if
    // that is out, else as a spare.
    void give_back(output_chunk& chunk);

    const int fd_;                              // where the lines go
    const std::size_t limit_;                   // bytes that may be held, and that may wait
    mutable std::mutex lock_;                   // guards all below
    std::condition_variable changed_;           // the turn, buffers, waiting bytes or the error changed
    detail::stretch_queue<output_chunk> queue_;  // chunks handed over, not yet written, and the turn
    std::unique_ptr<char[]> kept_;              // the turn's own buffer, when not lent out
    std::vector<std::unique_ptr<char[]>> spare_;       // written buffers, to hand out again
    std::size_t held_ = 0;                      // bytes of buffers lent, waiting or spare (kept_ included)
    std::size_t waiting_ = 0;                   // bytes held by chunks handed over, not yet written
    bool short_of_memory_ = false;              // a buffer could not be had: make no more
    bool received_ = false;                     // some chunk was handed over
    bool wrote_lines_ = false;                  // some bytes went to the output
    bool writing_ = false;                      // a thread is in drain
    bool stopped_ = false;                      // a write failed or a walk was abandoned
    int error_ = 0;                             // errno of the failed write
};

}  // namespace acmatch::app
