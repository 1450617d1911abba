#include "fd_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include "automaton/node_pool.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The six bytes that formatted extraction skips in the classic locale.
constexpr bool is_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Offset of the first whitespace byte in [p, end), or end - p.
std::size_t token_length(const char* p, const char* end) {
    const char* q = p;
#if defined(__SSE2__)
    // Whitespace is at most ' ', so only blocks holding a byte <= ' ' need a
    // closer look.
    const __m128i limit = _mm_set1_epi8(' ');
    while (end - q >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, limit), block)) != 0) break;
        q += 16;
    }
#endif
    while (q < end && !is_space(static_cast<unsigned char>(*q))) ++q;
    return static_cast<std::size_t>(q - p);
}

// Bytes left to read in `fd` when it is a regular file, else 0.
uint64_t file_size_left(int fd) {
    struct stat st {};
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || st.st_size <= at) return 0;
    return static_cast<uint64_t>(st.st_size - at);
}

// Token source over a file descriptor with a chunk buffer. Once a read fails
// (the input ended, or the count was not a number or out of range) every
// later read fails, as a failed stream does.
class fd_source {
public:
    explicit fd_source(int fd) : fd_(fd), input_size_(file_size_left(fd)) {
        // A small file needs no full chunk.
        capacity_ = input_size_ > 0 && input_size_ < chunk ? static_cast<std::size_t>(input_size_) + 1 : chunk;
        buffer_.reset(new char[capacity_]);
    }

    count_read read_count(int32_t& value) {
        if (!skip_space()) return fail(count_read::no_input);
        const char sign = buffer_[pos_];
        if (sign == '+' || sign == '-') ++pos_;
        int64_t magnitude = 0;  // saturates just above the largest magnitude
        bool digits = false;
        while (pos_ < len_ || refill()) {
            const auto d = static_cast<unsigned char>(buffer_[pos_] - '0');
            if (d > 9) break;
            magnitude = std::min<int64_t>(magnitude * 10 + d, int64_t{1} << 32U);
            digits = true;
            ++pos_;
        }
        if (!digits) {
            value = 0;
            return fail(count_read::not_number);
        }
        const int64_t v = sign == '-' ? -magnitude : magnitude;
        if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
            value = v > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
            return fail(count_read::out_of_range);
        }
        value = static_cast<int32_t>(v);
        return count_read::ok;
    }

    bool read_token(std::string& token) {
        if (failed_ || !skip_space()) return failed_ = true, false;
        token.clear();
        bool reserved = false;
        for (;;) {
            const std::size_t n = token_length(&buffer_[pos_], &buffer_[len_]);
            token.append(&buffer_[pos_], n);
            pos_ += n;
            if (pos_ < len_ || !refill()) break;
            // A long token from a file: what is left of the file bounds it,
            // so make room once, in huge pages, instead of growing by copies.
            if (!reserved && token.size() >= long_token && input_size_ > consumed()) {
                token.reserve(token.size() + (input_size_ - consumed()));
                advise_huge_pages(token.data(), token.capacity());
                reserved = true;
            }
        }
        if (reserved && token.capacity() / 2 > token.size()) token.shrink_to_fit();
        return true;
    }

private:
    static constexpr std::size_t chunk = std::size_t{1} << 20U;
    static constexpr std::size_t long_token = std::size_t{256} << 10U;

    count_read fail(count_read how) {
        failed_ = true;
        return how;
    }

    // Skips whitespace; false when the input ends first.
    bool skip_space() {
        for (;;) {
            while (pos_ < len_ && is_space(static_cast<unsigned char>(buffer_[pos_]))) ++pos_;
            if (pos_ < len_) return true;
            if (!refill()) return false;
        }
    }

public:
    // Bytes of the input consumed so far.
    uint64_t consumed() const { return base_ + pos_; }

private:
    // Replaces the consumed buffer with the next chunk; false at the end.
    bool refill() {
        base_ += len_;
        pos_ = len_ = 0;
        while (!eof_) {
            const ssize_t n = ::read(fd_, buffer_.get(), capacity_);
            if (n > 0) {
                len_ = static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) eof_ = true;
            else if (errno != EINTR) throw std::system_error(errno, std::generic_category());
        }
        return false;
    }

    int fd_;                          // the input
    uint64_t input_size_;             // bytes of input when it is a file, else 0
    std::size_t capacity_ = chunk;    // size of buffer_
    std::unique_ptr<char[]> buffer_;  // the current chunk
    std::size_t pos_ = 0;             // next unread byte in buffer_
    std::size_t len_ = 0;             // bytes of the chunk in buffer_
    uint64_t base_ = 0;               // offset of buffer_ in the input
    bool eof_ = false;                // read(2) has returned 0
    bool failed_ = false;             // a read failed; all later reads fail
};

}  // namespace

run_input read_and_build_fd(int fd, uint64_t* consumed) {
    fd_source source(fd);
    run_input run;
    build_run(source, run);
    if (consumed != nullptr) *consumed = source.consumed();
    return run;
}
