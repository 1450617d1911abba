#include "output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <acmatch/detail/node_pool.hpp>
#include "ordered_output.hpp"

namespace acmatch::app {

line_endings::line_endings(int32_t ids) : endings_(new ending[static_cast<std::size_t>(std::max(ids, 0))]) {
    for (int32_t id = 0; id < ids; ++id) {
        ending& e = endings_[static_cast<std::size_t>(id)];
        e.bytes[0] = ' ';
        char* const end = detail::put_decimal(e.bytes + 1, static_cast<uint32_t>(id));
        *end = '\n';
        e.bytes[sizeof e.bytes - 1] = static_cast<char>(end + 1 - e.bytes);
    }
}

line_writer::line_writer(int fd, const line_endings& endings)
    : fd_(fd),
      endings_(endings),
      capacity_(first_capacity),
      buffer_(new char[capacity_]),
      next_(buffer_.get()),
      limit_(buffer_.get() + capacity_) {}

line_writer::line_writer(ordered_output& out, std::size_t stretch, const line_endings& endings)
    : out_(&out),
      stretch_(stretch),
      endings_(endings),
      capacity_(output_chunk_capacity),
      next_(nullptr),
      limit_(nullptr) {}

void line_writer::flush() {
    const auto size = static_cast<std::size_t>(next_ - buffer_.get());
    written_ += size;
    if (out_ != nullptr) {
        if (size > 0) out_->put(stretch_, {std::move(buffer_), size, capacity_});
        buffer_.reset();
        next_ = limit_ = nullptr;
        return;
    }
    write_all(fd_, buffer_.get(), size);
    if (capacity_ < max_capacity) {
        capacity_ *= 2;
        buffer_.reset(new char[capacity_]);
    }
    next_ = buffer_.get();
    limit_ = buffer_.get() + capacity_;
}

// A chunk buffer's pages are filled in a part at a time, each part at once
// (one call instead of a fault a page): most stretches of a sparse output
// hold a few KiB of lines, and filling in a whole 1 MiB buffer for each cost
// a run over every core more than its walk (one word over 100 MB of
// letters, 15 threads: 0.047 s, 0.027 s filled in by parts).
void line_writer::make_room(std::size_t need) {
    if (out_ != nullptr && buffer_) {
        char* const end = buffer_.get() + capacity_;
        while (limit_ != end && static_cast<std::size_t>(limit_ - next_) < need) {
            const auto filled = static_cast<std::size_t>(limit_ - buffer_.get());
            const std::size_t more = std::min(capacity_ - filled, filled);
            detail::populate_for_writing(limit_, more);
            limit_ += more;
        }
        if (static_cast<std::size_t>(limit_ - next_) >= need) return;
    }
    flush();
    if (!buffer_) {
        buffer_ = out_->buffer(stretch_);
        next_ = buffer_.get();
        const std::size_t part = std::min(capacity_, std::max(first_part, need));
        detail::populate_for_writing(next_, part);
        limit_ = next_ + part;
    }
}

void write_all(int fd, const char* p, std::size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace acmatch::app
