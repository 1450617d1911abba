// Files as the module walks them: a range of an open file for
// find_in_file, and acmatch.dask's planned blocks, with the command line's
// lines made from a batch of them in one walk over many sources.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/lines.hpp>
#include <acmatch/detail/sources.hpp>
#include "arguments.hpp"
#include "results.hpp"


namespace acmatch::python {

namespace py = pybind11;
using acmatch::detail::compact_automaton;
using acmatch::detail::opened_text;
using acmatch::detail::text_source;

// An open file as find_in_file reads it: the bytes [from, to) of a file
// whose size can be trusted, or the whole of one read to its end.
struct file_range {
    int fd = -1;
    bool whole_stream = false;  // read in order to its end; from and to unused
    uint64_t size = 0;          // what the file says it holds
    uint64_t from = 0, to = 0;
    file_range(int file, const py::handle& start, const py::handle& end) : fd(file) {
        whole_stream = !acmatch::detail::has_trusted_size(fd, size);
        if (whole_stream && end.is_none()) {
            // A pipe, a FIFO or a /proc file says nothing true of its size:
            // it is read to its end, from its start.
            int64_t s = 0;
            if (!offset_of(start, "start", std::nullopt, s) || s != 0) {
                throw py::value_error("start " + std::string(py::str(start)) +
                                      " needs a file whose size is known; this one (a pipe, a FIFO, or a file that "
                                      "says it holds 0 bytes) is read from 0 to its end");
            }
            return;
        }
        whole_stream = false;  // a range given: measured against the size the file says
        std::tie(from, to) = range_of("file", size, start, end);
    }

    // A block planned beforehand (acmatch.dask): [from, to), or the whole
    // file read to its end when `to` is none. A file now shorter than `to`
    // has shrunk since.
    file_range(int file, uint64_t start, std::optional<uint64_t> end) : fd(file), from(start), to(end.value_or(0)) {
        whole_stream = !acmatch::detail::has_trusted_size(fd, size) && !end;
        if (end && size < *end) throw acmatch::detail::file_shrank{};
    }

    // What the walk reads.
    text_source source() const {
        return whole_stream ? text_source::pipe(fd) : text_source::file(fd, size).range(from, to);
    }
};

// find_in_file's text: file_range's, or with `decompress` the whole file
// (a pipe from where it stands), read decompressed where it starts as a
// gzip, xz, zstd or bzip2 file does (detail/decompress.hpp), as it is
// otherwise. With `decompress` a range is refused: the offsets are the
// decompressed bytes', and such a file is read in order from its start.
inline opened_text file_text(int fd, const py::handle& start, const py::handle& end, bool decompress) {
    if (!decompress) return opened_text(file_range(fd, start, end).source());
    int64_t from = 0;
    if (!end.is_none() || !offset_of(start, "start", std::nullopt, from) || from != 0) {
        throw py::value_error("start " + std::string(py::str(start)) + " and end " + std::string(py::str(end)) +
                              " need decompress=False: a file read decompressed is read whole, from its start");
    }
    opened_text opened(acmatch::detail::text_of_file(fd));
    acmatch::detail::read_decompressed(opened);
    return opened;
}

// One block of a batch of acmatch.dask's command line: the line prefix and
// the path (views into the caller's bytes objects), and its range.
struct planned_block {
    std::string_view prefix;
    const char* path = nullptr;  // NUL-terminated
    uint64_t start = 0;
    std::optional<uint64_t> end;
    bool decompress = false;  // read decompressed where it is compressed (then read whole)
    bool check_binary = false;  // a binary file's occurrences give no lines, only a note (binary, below)
};

// A block planned beforehand (acmatch.dask) opened for its walk: bytes
// [start, end) of its file, or all of it (as open_text reads it) when `end`
// is none. A file now shorter than `end` has shrunk since. A file whose
// size says nothing of what it holds (sysfs says 4,096 bytes) is read whole
// by its block at 0, as a stream; its other blocks hold nothing. With
// `decompress`, a compressed file is read whole, decompressed, by its block
// at 0 (acmatch.dask plans it as one). Throws read_failed, file_shrank or
// bad_data.
inline opened_text open_block(const planned_block& block) {
    opened_text opened = acmatch::detail::open_text(block.path);
    if (block.decompress && acmatch::detail::read_decompressed(opened) != acmatch::detail::compression::none) {
        if (block.start != 0) opened.source() = text_source::memory(" ").range(1, 1);  // nothing, as below
        return opened;
    }
    text_source& s = opened.source();
    if (!block.end || (s.stream && block.start == 0)) return opened;
    if (s.stream) {
        s = text_source::memory(" ").range(1, 1);  // an empty range of a text that is not empty: nothing
    } else if (s.size < *block.end) {
        throw acmatch::detail::file_shrank{};
    } else {
        s = s.range(block.start, *block.end);
    }
    return opened;
}

// The lines of the Dask command line for a batch of planned blocks, in
// order, made on one thread without the GIL: "PREFIX START ID\n" (with
// patterns, "PREFIX START:PATTERN\n"). Once the lines pass `limit` bytes
// the walk stops at the next end offset, so that every occurrence up to
// there is in (a block read whole as a stream is never stopped: it could
// not be taken up again), and no block is begun past the limit.
class block_lines {
public:
    block_lines(const std::vector<planned_block>& blocks, line_buffer& out, std::size_t limit,
                const acmatch::detail::line_tails& tails)
        : blocks_(blocks), out_(out), limit_(limit), tails_(tails), stops_(blocks.size()),
          streams_(blocks.size(), 0), binary_(blocks.size(), 0) {}

    void walk(const compact_automaton& a) {
        acmatch::detail::walk_sources(
            a, blocks_.size(), [](std::size_t) { return uint64_t{0}; },
            [&](std::size_t i) {
                opened_text opened = open_block(blocks_[i]);
                if (opened.source().stream) streams_[i] = 1;  // read to its end: never stopped
                if (blocks_[i].check_binary && acmatch::detail::starts_binary(opened)) binary_[i] = 1;
                return opened;
            },
            [&](std::size_t, auto&& walk_part) {
                walk_part([&](std::size_t i, uint64_t start, uint64_t end, int32_t id) { take(i, start, end, id); },
                          [&](std::size_t i, const acmatch::detail::file_failure* failure) { finish(i, failure); });
            },
            1, &stops_);
    }

    std::size_t done = 0;                                      // blocks whose lines are all in
    std::optional<uint64_t> stopped;                           // where block `done` stopped, if it did
    std::vector<std::pair<std::size_t, std::string>> failed;  // (block, reason)
    std::vector<std::size_t> binary;                           // blocks of binary files with an occurrence

private:
    void begin(std::size_t i) {
        if (i == current_) return;
        current_ = i;
        last_ = blocks_[i].start;
    }

    void take(std::size_t i, uint64_t start, uint64_t end, int32_t id) {
        begin(i);
        if (stopped) return;  // the rest of the piece being walked
        if (binary_[i] != 0) {  // one occurrence tells
            binary_[i] = 2;
            stops_.stop(i);
            return;
        }
        if (end != last_ && last_ > blocks_[i].start && out_.size() >= limit_ && streams_[i] == 0) {
            stopped = last_;
            stops_.stop_all();
            return;
        }
        last_ = end;
        out_.put(blocks_[i].prefix, start, tails_.tail(id));
    }

    void finish(std::size_t i, const acmatch::detail::file_failure* failure) {
        begin(i);
        if (stopped) return;
        if (binary_[i] == 2) binary.push_back(i);
        // As the program: a file that fails keeps the lines found before its failure.
        if (failure != nullptr) failed.emplace_back(i, failure->reason);
        done = i + 1;
        if (out_.size() >= limit_) stops_.stop_all();
    }

    const std::vector<planned_block>& blocks_;
    line_buffer& out_;
    const std::size_t limit_;
    const acmatch::detail::line_tails& tails_;
    acmatch::detail::source_stops stops_;
    std::vector<uint8_t> streams_;    // by block: 1 where it is read as a stream
    std::vector<uint8_t> binary_;     // by block: 1 its file is binary, 2 and an occurrence was seen
    std::size_t current_ = SIZE_MAX;  // the block being walked
    uint64_t last_ = 0;               // its last end put: every occurrence ending there or before is in
};

// What acmatch.dask's plan needs of each of `paths` (bytes), as two arrays:
// the size of a regular file (-1 for any other kind, read to its end), and
// 0 or the errno that stat gives, EISDIR for a directory, EACCES for a file
// this process may not read (access(R_OK)), or -1 for a name that holds a
// NUL (for Python's own stat to refuse in its words). The stats run with
// the GIL released, on up to file_kinds_threads threads: a corpus's files
// are many, and each stat waits on the kernel.
inline constexpr std::size_t file_kinds_threads = 8;
inline constexpr std::size_t file_kinds_a_thread = 512;  // names worth a thread of their own

inline void file_kind(const std::string& name, std::int64_t& size, std::int32_t& error) {
    size = -1;
    struct stat info {};
    if (name.find('\0') != std::string::npos) {
        error = -1;
    } else if (::stat(name.c_str(), &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (::access(name.c_str(), R_OK) != 0) {
        error = EACCES;
    } else {
        error = 0;
        if (S_ISREG(info.st_mode)) size = info.st_size;
    }
}

inline py::tuple file_kinds(const py::list& paths) {
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const py::handle& path : paths) {
        if (!py::isinstance<py::bytes>(path)) throw py::type_error("paths must be bytes");
        names.emplace_back(path.cast<std::string>());
    }
    py::array_t<std::int64_t> sizes(static_cast<py::ssize_t>(names.size()));
    py::array_t<std::int32_t> errors(static_cast<py::ssize_t>(names.size()));
    std::int64_t* size = sizes.mutable_data();
    std::int32_t* error = errors.mutable_data();
    {
        py::gil_scoped_release unlocked;
        auto some = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) file_kind(names[i], size[i], error[i]);
        };
        const std::size_t n = names.size();
        const std::size_t most = std::min<std::size_t>(file_kinds_threads, std::max(1U, std::thread::hardware_concurrency()));
        const std::size_t threads = std::clamp<std::size_t>((n + file_kinds_a_thread - 1) / file_kinds_a_thread, 1, most);
        std::vector<std::thread> running;
        std::size_t left = n;  // where the names no thread took start
        for (std::size_t t = 1; t < threads; ++t) {
            const std::size_t from = n * t / threads, to = n * (t + 1) / threads;
            try {
                running.emplace_back(some, from, to);
            } catch (const std::system_error&) {
                left = from;
                break;
            }
        }
        some(0, n / threads);
        some(left, n);
        for (std::thread& thread : running) thread.join();
    }
    return py::make_tuple(sizes, errors);
}

}  // namespace acmatch::python
