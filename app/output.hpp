// Writes the occurrence lines "START ID\n" through one large buffer that goes,
// whenever it fills, to a file descriptor with write(2), or as a chunk of
// one stretch to an ordered_output. The ordered_output lends those buffers,
// and a stretch takes one only once it has a line to put. To a file
// descriptor, the buffer starts small and doubles at each flush up to
// 1 MiB, so short outputs stay cheap. Each id's ending " ID\n" is made once,
// up front (line_endings, shared by all writers), and copied as a fixed
// 16-byte block. A failed write throws std::system_error, so a run never
// reports success after losing output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include <acmatch/detail/decimal.hpp>

namespace acmatch::app {

class ordered_output;

// Writes [p, p + size) to `fd`, retrying short writes; throws
// std::system_error when a write fails.
void write_all(int fd, const char* p, std::size_t size);

// " ID\n" for every id from 0 to ids - 1, made once.
class line_endings {
public:
    // " ID\n", then padding; the last byte holds the length.
    struct ending {
        char bytes[16];
    };

    explicit line_endings(int32_t ids);
    const ending& operator[](int32_t id) const { return endings_[static_cast<std::size_t>(id)]; }

private:
    std::unique_ptr<ending[]> endings_;  // by id
};

class line_writer {
public:
    // Lines go to `fd`; `endings` must outlive the writer.
    line_writer(int fd, const line_endings& endings);
    // Lines go to `out` as stretch `stretch`'s chunks.
    line_writer(ordered_output& out, std::size_t stretch, const line_endings& endings);

    // Appends "start id\n".
    void put(uint64_t start, int32_t id) {
        if (static_cast<std::size_t>(limit_ - next_) < max_line) make_room(max_line);
        char* const p = detail::put_decimal(next_, start);
        const line_endings::ending& e = endings_[id];
        std::memcpy(p, e.bytes, sizeof e.bytes);
        next_ = p + e.bytes[sizeof e.bytes - 1];
    }

    // Appends `bytes` as they are, of any length (file mode's lines are
    // put from parts: a name, numbers, a pattern).
    void put_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            if (next_ == limit_) make_room(1);
            const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(limit_ - next_));
            std::memcpy(next_, bytes.data(), n);
            next_ += n;
            bytes.remove_prefix(n);
        }
    }
    // Appends prefix, `number` in decimal, then tail: one line of the file
    // mode, with one check for room where it fits in the buffer.
    void put_line(std::string_view prefix, uint64_t number, std::string_view tail) {
        const std::size_t need = prefix.size() + 20 + tail.size();
        if (static_cast<std::size_t>(limit_ - next_) < need) {
            if (need > capacity_) {  // longer than a buffer: in parts
                put_bytes(prefix);
                put_decimal(number);
                put_bytes(tail);
                return;
            }
            make_room(need);
        }
        if (!prefix.empty()) std::memcpy(next_, prefix.data(), prefix.size());  // an empty one may have no data
        char* const p = detail::put_decimal(next_ + prefix.size(), number);
        if (!tail.empty()) std::memcpy(p, tail.data(), tail.size());
        next_ = p + tail.size();
    }
    // Appends `value` in decimal.
    void put_decimal(uint64_t value) {
        if (static_cast<std::size_t>(limit_ - next_) < 20) make_room(20);
        next_ = detail::put_decimal(next_, value);
    }

    // Writes out what is buffered; throws std::system_error on failure.
    void flush();

    // Whether any line has been put.
    bool wrote_any() const { return written_ > 0 || next_ != buffer_.get(); }

private:
    // Makes room for `need` bytes (at most capacity_): with an
    // ordered_output, fills in more of the buffer while it has more;
    // otherwise, or when it is full, flushes and takes a buffer.
    void make_room(std::size_t need);

    // A whole line, plus room for the fixed-size copy of an ending.
    static constexpr std::size_t max_line = 20 + sizeof(line_endings::ending);
    static constexpr std::size_t first_capacity = std::size_t{16} << 10U;
    static constexpr std::size_t max_capacity = std::size_t{1} << 20U;
    // With an ordered_output, the part of a chunk buffer filled in at
    // first; each next part is as long as all before it.
    static constexpr std::size_t first_part = std::size_t{64} << 10U;

    int fd_ = -1;                       // where the lines go, when not to out_
    ordered_output* out_ = nullptr;     // where the lines go as chunks, or null
    std::size_t stretch_ = 0;           // with out_: the stretch the lines belong to
    const line_endings& endings_;       // by id
    std::size_t capacity_;              // size of buffer_
    std::unique_ptr<char[]> buffer_;    // pending bytes; with out_, null until a line comes
    char* next_;                        // end of the pending bytes
    char* limit_;                       // end of buffer_ (with out_: of its part filled in so far)
    uint64_t written_ = 0;              // bytes written out so far
};

}  // namespace acmatch::app
