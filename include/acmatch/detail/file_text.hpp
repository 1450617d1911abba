// A text read from a file for the walks, a piece at a time into each
// thread's own reused buffer, never through a mapping or fresh memory: on
// virtual machines the first touch of a fresh page costs more than reading
// the bytes into one already touched.
//
// Two kinds of file:
//   - one whose size can be trusted (a regular file that says it holds
//     bytes) is read at any offset, so a range of it can be walked piece by
//     piece on several threads (walk_file_range; split_walk_between);
//   - anything else (a pipe, a FIFO, a /proc file that says it holds 0
//     bytes) is read once, in order, to its end (walk_stream).
// Either way each piece is walked from the root max(max_depth, 1) bytes
// before it (for_each_match_in_pieces), so occurrences are reported exactly
// once and as the walk over the whole text would report them.
#pragma once

#include <acmatch/config.hpp>

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <acmatch/match.hpp>

namespace acmatch::detail {

// A read found the end of the file before the size it had when measured.
struct file_shrank : std::runtime_error {
    file_shrank() : std::runtime_error("the file shrank while it was being read") {}
};

// Bytes [offset, offset + size) of `fd`, read into this thread's buffer:
// valid until the thread's next call. Throws file_shrank, or
// std::system_error when a read fails.
std::string_view read_file_bytes(int fd, uint64_t offset, std::size_t size);

// Reads from `fd` where it stands until `size` bytes are in `into` or the
// input ends; returns the bytes read. Throws std::system_error.
std::size_t read_until_full(int fd, char* into, std::size_t size);

// Whether `fd` is a file whose size (st_size, returned in `size`) can be
// trusted: a regular file that says it holds at least one byte.
bool has_trusted_size(int fd, uint64_t& size);

// Pieces this long keep the buffers in the caches; an automaton deeper than
// a sixteenth of that gets pieces of 16 lead-ins, so the lead-in stays small.
inline std::size_t piece_bytes_for(const compact_automaton& a) {
    return std::max<std::size_t>(std::size_t{256} << 10U, 16 * a.max_depth());
}

// The calls a.for_each_match_between(text, from, to, fn) makes, where the
// text is the file `fd`'s bytes, read `piece` bytes at a time.
template <class on_match_fn>
void walk_file_range(const compact_automaton& a, int fd, uint64_t from, uint64_t to, std::size_t piece,
                     on_match_fn&& on_match) {
    const auto read = [fd](std::size_t begin, std::size_t end) { return read_file_bytes(fd, begin, end - begin); };
    for_each_match_in_pieces(a, from, to, read, on_match, piece);
}

// Every occurrence in what `fd` holds from where it stands to its end,
// offsets counted from there, in the walk's order: `piece` bytes are read
// at a time after the lead-in kept from the ones before. Returns the bytes
// read. Throws std::system_error when a read fails.
template <class on_match_fn>
uint64_t walk_stream(const compact_automaton& a, int fd, std::size_t piece, on_match_fn&& on_match) {
    const std::size_t lead = std::max<std::size_t>(a.max_depth(), 1);
    thread_local std::vector<char> buffer;
    if (buffer.size() < lead + piece) buffer.resize(lead + piece);
    uint64_t base = 0;       // the stream's offset of buffer[0]
    std::size_t walked = 0;  // buffer bytes already walked: the lead-in of the next piece
    for (;;) {
        const std::size_t got = read_until_full(fd, buffer.data() + walked, lead + piece - walked);
        const std::size_t have = walked + got;
        // At the stream's start (nothing walked) even an empty stream holds
        // the empty pattern's occurrence at 0.
        if (got > 0 || base + walked == 0) {
            a.for_each_match_between(std::string_view(buffer.data(), have), walked, have,
                                     [&on_match, base](std::size_t end, int32_t id) { on_match(base + end, id); });
        }
        if (got == 0) return base + have;
        const std::size_t keep = std::min(lead, have);
        std::memmove(buffer.data(), buffer.data() + have - keep, keep);
        base += have - keep;
        walked = keep;
    }
}

}  // namespace acmatch::detail
