// A text read from a file for the walks, a piece at a time into each
// thread's own reused buffer, never through a mapping or fresh memory: on
// virtual machines the first touch of a fresh page costs more than reading
// the bytes into one already touched.
//
// Two kinds of file:
//   - one whose size can be trusted (a regular file that says it holds
//     bytes) is read at any offset, so a range of it can be walked piece by
//     piece on several threads;
//   - anything else (a pipe, a FIFO, a /proc file that says it holds 0
//     bytes) is read once, in order, to its end.
// walk.hpp walks either kind through these.
#pragma once

#include <acmatch/options.hpp>

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace acmatch::detail {

// A text that lies in a mapped file is read from the file instead when it
// is this long or longer, so its pages in the mapping are not filled in
// ahead of time; a shorter one is walked through the mapping.
inline constexpr std::size_t read_from_file_bytes = std::size_t{1} << 20U;

// A read found the end of the file before the size it had when measured.
struct file_shrank : std::runtime_error {
    file_shrank() : std::runtime_error("the file shrank while it was being read") {}
};

// Bytes [offset, offset + size) of `fd`, read into this thread's buffer:
// valid until the thread's next call. Throws file_shrank, or
// std::system_error when a read fails.
std::string_view read_file_bytes(int fd, uint64_t offset, std::size_t size);

// Makes this thread's buffer for read_file_bytes at least `size` bytes
// long now. Throws std::bad_alloc.
void reserve_file_bytes(std::size_t size);

// Reads from `fd` where it stands until `size` bytes are in `into` or the
// input ends; returns the bytes read. Throws std::system_error.
std::size_t read_until_full(int fd, char* into, std::size_t size);

// Whether `fd` is a file whose size (st_size, returned in `size`) can be
// trusted: a regular file that says it holds at least one byte.
bool has_trusted_size(int fd, uint64_t& size);

}  // namespace acmatch::detail
