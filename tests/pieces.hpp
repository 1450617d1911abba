// Writes bytes into a pipe in tiny pieces, so that a reader on the other end
// sees tokens split across many short reads.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

// Writes `input` to `fd` in pieces of 1 to `max_piece` bytes (sizes drawn
// from `seed`), stopping early if the reader has gone, then closes `fd`.
inline void write_in_pieces(int fd, const std::string& input, unsigned seed, std::size_t max_piece) {
    std::mt19937 rng(seed);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = std::min<std::size_t>(1 + rng() % max_piece, input.size() - at);
        const ssize_t written = ::write(fd, input.data() + at, n);
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
    }
    ::close(fd);
}
