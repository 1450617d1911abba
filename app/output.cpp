#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

line_writer::line_writer(int fd) : fd_(fd), buffer_(new char[first_capacity]), capacity_(first_capacity) {}

void line_writer::flush() {
    const char* p = buffer_.get();
    std::size_t left = used_;
    used_ = 0;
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
    }
}
