// Writes the occurrence lines "START ID\n" through one large buffer that goes
// to a file descriptor with write(2) whenever it fills. The buffer starts
// small and doubles at each flush up to 1 MiB, so short outputs stay cheap.
// A failed write throws std::system_error, so a run never reports success
// after losing output.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class line_writer {
public:
    explicit line_writer(int fd);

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
    static constexpr std::size_t first_capacity = std::size_t{16} << 10U;
    static constexpr std::size_t max_capacity = std::size_t{1} << 20U;

    // Number of decimal digits of `value`.
    static unsigned digit_count(uint64_t value) {
        static constexpr uint64_t powers[] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};
        // log10 from log2: 1233/4096 is just above log10(2).
        const auto guess = static_cast<unsigned>((std::bit_width(value | 1U) * 1233U) >> 12U);
        return guess + ((value | 1U) >= powers[guess] ? 1U : 0U);
    }

    // Writes `value` in decimal at `p`, two digits at a time from the right;
    // returns the end.
    static char* put_number(char* p, uint64_t value) {
        static constexpr char pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char* const end = p + digit_count(value);
        char* q = end;
        while (value >= 100) {
            q -= 2;
            std::memcpy(q, pairs + 2 * (value % 100), 2);
            value /= 100;
        }
        if (value >= 10) {
            std::memcpy(q - 2, pairs + 2 * value, 2);
        } else {
            q[-1] = static_cast<char>('0' + value);
        }
        return end;
    }

    int fd_;                          // where the lines go
    std::unique_ptr<char[]> buffer_;  // pending bytes
    std::size_t capacity_;            // size of buffer_
    std::size_t used_ = 0;            // bytes pending in buffer_
    uint64_t lines_ = 0;              // lines put so far
};
