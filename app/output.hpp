// Writes the occurrence lines "START ID\n" through one large buffer that goes
// to a file descriptor with write(2) whenever it fills. A failed write throws
// std::system_error, so a run never reports success after losing output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class line_writer {
public:
    explicit line_writer(int fd, std::size_t capacity = std::size_t{1} << 20U);

    // Appends "start id\n".
    void put(uint64_t start, int32_t id) {
        if (capacity_ - used_ < max_line) flush();
        char* p = buffer_.get() + used_;
        p = put_number(p, start);
        *p++ = ' ';
        p = put_number(p, static_cast<uint32_t>(id));
        *p++ = '\n';
        used_ = static_cast<std::size_t>(p - buffer_.get());
        ++lines_;
    }

    // Writes out what is buffered; throws std::system_error on failure.
    void flush();

    uint64_t lines() const { return lines_; }

private:
    static constexpr std::size_t max_line = 20 + 1 + 10 + 1;

    // Writes `value` in decimal at `p`; returns the end.
    static char* put_number(char* p, uint64_t value) {
        static constexpr char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char digits[20];
        char* d = digits + sizeof digits;
        while (value >= 100) {
            d -= 2;
            std::memcpy(d, pairs + 2 * (value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            d -= 2;
            std::memcpy(d, pairs + 2 * value, 2);
        } else {
            *--d = static_cast<char>('0' + value);
        }
        const auto n = static_cast<std::size_t>(digits + sizeof digits - d);
        std::memcpy(p, d, n);
        return p + n;
    }

    int fd_;                          // where the lines go
    std::unique_ptr<char[]> buffer_;  // pending bytes
    std::size_t capacity_;            // size of buffer_
    std::size_t used_ = 0;            // bytes pending in buffer_
    uint64_t lines_ = 0;              // lines put so far
};
