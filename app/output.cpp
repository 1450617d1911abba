#include "output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

line_writer::line_writer(int fd, int32_t ids)
    : fd_(fd),
      endings_(new ending[static_cast<std::size_t>(std::max(ids, 0))]),
      capacity_(first_capacity),
      buffer_(new char[capacity_]),
      next_(buffer_.get()),
      limit_(buffer_.get() + capacity_) {
    for (int32_t id = 0; id < ids; ++id) {
        ending& e = endings_[static_cast<std::size_t>(id)];
        e.bytes[0] = ' ';
        char* const end = put_number(e.bytes + 1, static_cast<uint32_t>(id));
        *end = '\n';
        e.bytes[sizeof e.bytes - 1] = static_cast<char>(end + 1 - e.bytes);
    }
}

void line_writer::flush() {
    const char* p = buffer_.get();
    std::size_t left = static_cast<std::size_t>(next_ - p);
    written_ += left;
    next_ = buffer_.get();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (capacity_ < max_capacity) {
        capacity_ *= 2;
        buffer_.reset(new char[capacity_]);
        next_ = buffer_.get();
    }
    limit_ = buffer_.get() + capacity_;
}
