// A text read from a file for the walks, a piece at a time into each
// thread's own reused buffer, never through a mapping or fresh memory: on
// virtual machines the first touch of a fresh page costs more than reading
// the bytes into one already touched.
//
// Two kinds of file, told apart in one place (text_of_file):
//   - one whose size can be trusted (a regular file that says it holds
//     bytes, on a file system that keeps files) is read at any offset, so a
//     range of it can be walked piece by piece on several threads;
//   - anything else (a pipe, a FIFO, a terminal, any file of /proc or /sys,
//     whose sizes say nothing of what a read gives) is read once, in order,
//     to its end.
// walk.hpp walks either kind through these. A read that fails throws
// read_failed, a file that ends before its measured size file_shrank: both
// are the file's own failure (failure_of words them), which a walk over
// many files reports for that file and goes on.
#pragma once

#include <acmatch/options.hpp>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <acmatch/detail/text_source.hpp>

namespace acmatch::detail {

// A text that lies in a mapped file is read from the file instead when it
// is this long or longer, so its pages in the mapping are not filled in
// ahead of time; a shorter one is walked through the mapping.
inline constexpr std::size_t read_from_file_bytes = std::size_t{1} << 20U;

// A read found the end of the file before the size it had when measured.
struct file_shrank : std::runtime_error {
    file_shrank() : std::runtime_error("the file shrank while it was read") {}
};

// A read of a text's file failed (errno in code()): the file's failure, not
// the walk's.
struct read_failed : std::system_error {
    explicit read_failed(int error) : std::system_error(error, std::generic_category()) {}
};

// A file's bytes are not what they claim to be (compressed data that is
// corrupt or ends early; a compression this build cannot read): what()
// says how, in lower case.
struct bad_data : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Why a file could not be walked, in the one wording every front end
// prints: the reason in lower case, and the errno behind it (0 when the
// file shrank).
struct file_failure {
    int error = 0;
    std::string reason;
    std::exception_ptr thrown;  // what was thrown for it, if anything
};
file_failure failure_of_errno(int error);
// The failure a walk's exception `e` stands for, or nothing when it is no
// failure of the file's (rethrow it).
std::optional<file_failure> failure_of(const std::exception_ptr& e);

// Bytes [offset, offset + size) of `fd`, read into this thread's buffer:
// valid until the thread's next call. Throws file_shrank, or
// std::system_error when a read fails.
std::string_view read_file_bytes(int fd, uint64_t offset, std::size_t size);

// Bytes [offset, offset + size) of `fd` into `into`. Throws file_shrank,
// or read_failed when a read fails.
void read_at(int fd, uint64_t offset, char* into, std::size_t size);

// Makes this thread's buffer for read_file_bytes at least `size` bytes
// long now. Throws std::bad_alloc.
void reserve_file_bytes(std::size_t size);

// Reads from `fd` where it stands until `size` bytes are in `into`, the
// input ends, or, once a byte is read, nothing more has arrived (poll);
// returns the bytes read: 0 only at the end. Throws read_failed.
std::size_t read_arrived(int fd, char* into, std::size_t size);

// The next bytes of stream `source`: its fd's from where it stands, as
// read_arrived reads them (a failed read throws read_failed), or what
// one read of its reader gives (0 only at the end; what comes before a
// failure comes first, and the failure at the next call).
std::size_t read_stream(const text_source& source, char* into, std::size_t size);

// Whether `fd` is a file whose size (st_size, returned in `size`) can be
// trusted: a regular file that says it holds at least one byte and lies on
// no file system whose sizes are made up (/proc, /sys and their kin).
// Throws read_failed when fstat fails.
bool has_trusted_size(int fd, uint64_t& size);

// All of what the open file `fd` holds, as a walk reads it: a file of a
// trusted size at any offset, anything else in order from where it stands
// to its end (text_source::stream). The one place that tells them apart.
text_source text_of_file(int fd);


// A text as a walk over many sources opens it (sources.hpp): what to walk,
// and the file to close once it is walked (if any).
class opened_text {
public:
    explicit opened_text(const text_source& source, int owned_fd = -1) : source_(source), fd_(owned_fd) {}
    opened_text(opened_text&& other) noexcept
        : source_(other.source_), fd_(std::exchange(other.fd_, -1)), reader_(std::move(other.reader_)) {}
    opened_text& operator=(opened_text&&) = delete;
    opened_text(const opened_text&) = delete;
    opened_text& operator=(const opened_text&) = delete;
    ~opened_text() {
        reader_.reset();
        if (fd_ >= 0) ::close(fd_);
    }

    text_source& source() { return source_; }

    // From now on the text is what `reader` gives, read in order (it may
    // read the file this holds, or take_stream()'s stream); kept as long
    // as this is.
    void read_through(std::unique_ptr<byte_stream> reader) {
        reader_ = std::move(reader);
        source_.reader = reader_.get();
        source_.stream = true;
    }

    // The bytes the walk would read, as one stream read in order, for a
    // reader that read_through then puts in its place: the stream read so
    // far, or the file's range [from, to), or the pipe from where it stands.
    std::unique_ptr<byte_stream> take_stream();

    // The text's first bytes, up to `size` (fewer where it is shorter),
    // without taking them from the walk: a file's are read at their offset
    // into this thread's buffer (valid until its next read_file_bytes), a
    // stream's are read ahead and kept to be given again. Throws
    // read_failed or file_shrank.
    std::string_view peek(std::size_t size);

private:
    text_source source_;
    int fd_;
    std::unique_ptr<byte_stream> reader_;  // destroyed before fd_ is closed
};

// A binary file, as grep tells one: a NUL among its first
// binary_probe_bytes bytes (grep's first buffer; of a stream, what has
// arrived of them).
inline constexpr std::size_t binary_probe_bytes = std::size_t{96} << 10U;

// Whether the text `opened` reads (from the start of its file, whatever
// range is walked) starts as a binary file does: a stream's first bytes are
// read ahead and given again. Throws read_failed or file_shrank.
bool starts_binary(opened_text& opened);

// The file at `path` opened for a walk (text_of_file decides how it is
// read). Throws read_failed when it cannot be opened or measured.
opened_text open_text(const char* path);

}  // namespace acmatch::detail
