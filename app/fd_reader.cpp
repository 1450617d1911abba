#include "fd_reader.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/mapped_buffer.hpp>
#include <acmatch/detail/node_pool.hpp>
#include <acmatch/detail/pattern_check.hpp>
#include "space_scan.hpp"

namespace acmatch::app {


namespace {

// Bytes left to read in `fd` when it is a regular file, else 0.
// `at` receives the file position (negative when there is none).
uint64_t file_size_left(int fd, off_t& at) {
    struct stat st {};
    at = ::lseek(fd, 0, SEEK_CUR);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || st.st_size <= at) return 0;
    return static_cast<uint64_t>(st.st_size - at);
}

// A long text token read from a pipe is gathered in a mapped buffer that
// the run then owns as its input mapping.
input_mapping mapping_of(detail::mapped_buffer& buffer, std::string_view& view) {
    view = {buffer.data(), buffer.size()};
    const detail::mapped_buffer::region r = buffer.release();
    input_mapping m;
    m.bytes = {r.data, r.bytes};
    return m;
}

// Token source over a file descriptor: a regular file is mapped and read in
// place (the text token is then a view into the mapping); anything else is
// read in chunks into a buffer. Once a read fails (the input ended, or the
// count was not a number or out of range) every later read fails, as a
// failed stream does.
class fd_source {
public:
    fd_source(int fd, bool may_map) : fd_(fd) {
        off_t at = 0;
        input_size_ = file_size_left(fd, at);
        if (may_map && input_size_ > 0 && map_input(at)) return;
        // A small file needs no full chunk.
        capacity_ = input_size_ > 0 && input_size_ < chunk ? static_cast<std::size_t>(input_size_) + 1 : chunk;
        buffer_.reset(new char[capacity_]);
        data_ = buffer_.get();
    }

    // A token and the whitespace after it take two bytes, the last token
    // one: a file's unread bytes bound the tokens left (a pipe's: unknown).
    std::size_t most_tokens_left() const {
        if (input_size_ <= consumed()) return 0;
        return static_cast<std::size_t>(std::min<uint64_t>((input_size_ - consumed() + 1) / 2, SIZE_MAX));
    }

    // The mapping the text token may point into; the source lets go of it.
    input_mapping take_mapping() { return std::move(mapping_); }

    // Where `p`, a byte of the mapping, lies in the file (false unmapped).
    bool file_offset_of(const char* p, uint64_t& offset) const {
        if (buffer_ || mapping_.bytes.empty()) return false;
        offset = map_offset_ + static_cast<uint64_t>(p - data_);
        return true;
    }

    // Reads the text token: a view into the mapping when there is one, else
    // a copy into `copy`.
    bool read_text(std::string& copy, std::string_view& view) {
        if (failed_ || !skip_space()) return failed_ = true, false;
        if (!buffer_) {  // mapped: the whole input is at hand
            const std::size_t n = mapped_token_length();
            view = {&data_[pos_], n};
            populate_from(n < detail::read_from_file_bytes ? pos_ : pos_ + n);
            pos_ += n;
            kept_to_ = consumed();
            return true;
        }
        std::size_t n = token_length(&data_[pos_], &data_[len_]);
        if (pos_ + n < len_) {  // it ends inside this chunk
            copy.assign(&data_[pos_], n);
            pos_ += n;
            return true;
        }
        // The token runs on into the next chunks: gather it in a region
        // that grows without copying.
        detail::mapped_buffer region;
        for (;;) {
            region.append(&data_[pos_], n);
            pos_ += n;
            if (pos_ < len_ || !refill()) break;
            n = token_length(&data_[pos_], &data_[len_]);
        }
        mapping_ = mapping_of(region, view);
        return true;
    }

    count_read read_count(int32_t& value) {
        if (!skip_space()) return fail(count_read::no_input);
        const char sign = data_[pos_];
        if (sign == '+' || sign == '-') ++pos_;
        int64_t magnitude = 0;  // saturates just above the largest magnitude
        bool digits = false;
        while (pos_ < len_ || refill()) {
            const auto d = static_cast<unsigned char>(data_[pos_] - '0');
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

    // A pattern token. A long one (256 KiB or more) is checked as it
    // arrives, and read no further than the window in which a byte outside
    // a-z shows (insert then names the byte), rather than to its end.
    bool read_pattern(std::string& token) {
        if (failed_ || !skip_space()) return failed_ = true, false;
        token.clear();
        bool reserved = false;
        std::size_t checked = 0;  // bytes of the token known to be letters
        for (;;) {
            const std::size_t window = std::min(len_ - pos_, chunk);
            const std::size_t n = token_length(&data_[pos_], &data_[pos_ + window]);
            token.append(&data_[pos_], n);
            pos_ += n;
            if (n < window) break;  // it ends at whitespace
            if (token.size() >= long_token) {
                if (!std::all_of(token.begin() + static_cast<std::ptrdiff_t>(checked), token.end(), detail::is_letter)) {
                    break;
                }
                checked = token.size();
            }
            if (pos_ == len_ && !refill()) break;
            // A long token from a file: what is left of the file bounds it,
            // so make room once, in huge pages, instead of growing by copies.
            if (!reserved && token.size() >= long_token && input_size_ > consumed()) {
                token.reserve(token.size() + (input_size_ - consumed()));
                detail::advise_huge_pages(token.data(), token.capacity());
                reserved = true;
            }
        }
        if (reserved && token.capacity() / 2 > token.size()) token.shrink_to_fit();
        if (!buffer_ && consumed() - dropped_to_ >= drop_step) drop_read_pages();
        return true;
    }

    // The count, the text and the patterns with the text read not at all:
    // a mapped input's patterns are taken from its end, the count's number
    // of tokens counted back from there, and the text is taken to run from
    // the count to the last token before them. That is the forward read's
    // answer exactly when the text so taken holds no whitespace: fewer
    // patterns than the count, or tokens after them, put whitespace there.
    // The walk checks it (text_source::check_window); the run says where
    // the input started, to be read again if it does not hold. Only for a
    // text of `shortest` bytes or more with its patterns all inserted; else
    // false, with nothing read.
    bool read_from_the_end(run_input& run, std::size_t shortest) {
        if (buffer_ || pos_ != 0) return false;
        const std::size_t len = len_;
        const uint64_t base = base_;
        const auto undo = [&] {  // reading the count may have run into the end
            pos_ = 0;
            len_ = len;
            base_ = base;
            failed_ = false;
            return false;
        };
        int32_t count = 0;
        if (read_count(count) != count_read::ok || count < 0 || !skip_space()) return undo();
        const std::size_t text_start = pos_;
        if (static_cast<uint64_t>(count) > len_ / 2) return undo();
        std::vector<std::string_view> tail(static_cast<std::size_t>(count));
        std::size_t at = len_;
        for (std::size_t k = tail.size(); k-- > 0;) {
            while (at > text_start && is_space(static_cast<unsigned char>(data_[at - 1]))) --at;
            std::size_t begin = at;
            while (begin > text_start && !is_space(static_cast<unsigned char>(data_[begin - 1]))) --begin;
            if (begin == text_start) return undo();  // no token left for the text
            tail[k] = {&data_[begin], at - begin};
            at = begin;
        }
        while (at > text_start && is_space(static_cast<unsigned char>(data_[at - 1]))) --at;
        if (at - text_start < shortest) return undo();
        std::vector<std::string> patterns;
        patterns.reserve(tail.size());
        trie automaton;
        try {
            for (const std::string_view p : tail) {
                patterns.emplace_back(p);
                automaton.insert(patterns.back());
            }
        } catch (const std::logic_error&) {  // the forward read says which, and how
            return undo();
        }
        automaton.create_automaton();
        run.count = count;
        run.patterns_read = count;
        run.patterns = std::move(patterns);
        run.automaton = std::move(automaton);
        run.text_in_input = {&data_[text_start], at - text_start};
        run.reread_from = static_cast<int64_t>(map_offset_);
        kept_to_ = at;
        pos_ = tail.empty() ? at : static_cast<std::size_t>(tail.back().data() + tail.back().size() - data_);
        return true;
    }

    // Lets go of the mapped pages read since the last drop. Patterns are
    // copied out of the mapping as they are read, so the pages behind them
    // can go while the trie grows: a big pattern file does not stay in
    // memory beside its trie. The text token, before them, stays.
    void drop_read_pages() {
        if (buffer_) return;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto head = static_cast<std::size_t>(data_ - mapping_.bytes.data());  // the mapping starts on a page
        const std::size_t from = (head + std::max(dropped_to_, kept_to_) + page - 1) / page * page;
        const std::size_t to = (head + consumed()) / page * page;
        if (to > from) (void)::madvise(const_cast<char*>(mapping_.bytes.data()) + from, to - from, MADV_DONTNEED);
        dropped_to_ = consumed();
    }

private:
    static constexpr std::size_t chunk = std::size_t{1} << 20U;
    static constexpr std::size_t long_token = std::size_t{256} << 10U;
    static constexpr int map_flags = 0;  // see populate_from
    static constexpr std::size_t first_look = std::size_t{256} << 10U;  // of a mapped token, through the mapping
    static constexpr std::size_t scan_chunk = std::size_t{1} << 20U;   // read(2) at a time past that
    static constexpr std::size_t drop_step = std::size_t{4} << 20U;  // read bytes between drops

    count_read fail(count_read how) {
        failed_ = true;
        return how;
    }
    // Back to the input's start, nothing read: false.
    bool restart() {
        pos_ = 0;
        failed_ = false;
        return false;
    }

    // Skips whitespace; false when the input ends first.
    bool skip_space() {
        for (;;) {
            while (pos_ < len_ && is_space(static_cast<unsigned char>(data_[pos_]))) ++pos_;
            if (pos_ < len_) return true;
            if (!refill()) return false;
        }
    }

public:
    // Bytes of the input consumed so far.
    uint64_t consumed() const { return base_ + pos_; }

private:
    // Maps what is left of the file from position `at`, read-only; false
    // when it cannot be mapped (the chunk reader then reads it).
    bool map_input(off_t at) {
        const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
        if (at < 0 || page <= 0 || input_size_ > std::numeric_limits<std::size_t>::max() / 2) return false;
        const off_t start = at / page * page;  // mappings start on a page
        const auto length = static_cast<std::size_t>(input_size_ + static_cast<uint64_t>(at - start));
        void* const memory = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | map_flags, fd_, start);
        if (memory == MAP_FAILED) return false;
        (void)::madvise(memory, length, MADV_SEQUENTIAL);
        mapping_.bytes = {static_cast<const char*>(memory), length};
        data_ = mapping_.bytes.data() + (at - start);
        map_offset_ = static_cast<uint64_t>(at);
        len_ = static_cast<std::size_t>(input_size_);
        eof_ = true;
        // The file position moves past what was mapped, as reading it would.
        (void)::lseek(fd_, static_cast<off_t>(input_size_), SEEK_CUR);
        return true;
    }

    // The length of the token at pos_ in the mapping. Past its first
    // 256 KiB it is read from the file in chunks into a small buffer rather
    // than through the mapping: on these virtual machines the first touch of
    // each page of a file mapping costs more than reading the page (100 MB:
    // 51 ms through the mapping, 23 ms by read(2)), and the walk reads a
    // long text from the file too. A read that fails or comes short (the
    // file shrank) leaves the rest to the mapping, and to its guard.
    std::size_t mapped_token_length() {
        const std::size_t look = std::min(len_ - pos_, first_look);
        std::size_t n = token_length(&data_[pos_], &data_[pos_ + look]);
        if (n < look) return n;
        std::vector<char> chunk;
        while (pos_ + n < len_) {
            chunk.resize(std::min(scan_chunk, len_ - pos_ - n));
            const ssize_t got = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(map_offset_ + pos_ + n));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            const std::size_t m = token_length(chunk.data(), chunk.data() + got);
            n += m;
            if (m < static_cast<std::size_t>(got)) return n;
        }
        return n + token_length(&data_[pos_ + n], &data_[len_]);
    }

    // Fills in the page tables of the mapping from data_[at] on at once (the
    // patterns, and a short text, are read through it), rather than one
    // fault a page. A long text's pages are left alone: it is walked from
    // the file.
    void populate_from(std::size_t at) const {
#ifdef MADV_POPULATE_READ
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const auto head = static_cast<std::size_t>(data_ - mapping_.bytes.data());
        const std::size_t from = (head + at) / page * page;
        if (from < mapping_.bytes.size()) {
            (void)::madvise(const_cast<char*>(mapping_.bytes.data()) + from, mapping_.bytes.size() - from,
                            MADV_POPULATE_READ);
        }
#endif
    }

    // Replaces the consumed buffer with the next chunk; false at the end
    // (a mapped input is at hand whole: nothing more to read).
    bool refill() {
        if (!buffer_) return false;
        base_ += len_;
        pos_ = len_ = 0;
        while (!eof_) {
            const ssize_t n = ::read(fd_, buffer_.get(), capacity_);
            data_ = buffer_.get();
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
    uint64_t input_size_ = 0;         // bytes of input when it is a file, else 0
    std::size_t capacity_ = chunk;    // size of buffer_
    std::unique_ptr<char[]> buffer_;  // the current chunk (none when mapped)
    input_mapping mapping_;           // the whole input, when mapped
    const char* data_ = nullptr;      // the bytes being read: buffer_ or the mapping
    std::size_t pos_ = 0;             // next unread byte in data_
    std::size_t len_ = 0;             // bytes in data_
    uint64_t base_ = 0;               // offset of buffer_ in the input
    uint64_t map_offset_ = 0;         // mapped: the file offset of data_[0]
    uint64_t kept_to_ = 0;            // mapped: input offset of the text token's end; it stays
    uint64_t dropped_to_ = 0;         // mapped: pages before this input offset were let go
    bool eof_ = false;                // read(2) has returned 0
    bool failed_ = false;             // a read failed; all later reads fail
};

}  // namespace

input_mapping::~input_mapping() {
    if (!bytes.empty()) ::munmap(const_cast<char*>(bytes.data()), bytes.size());
}

run_input read_and_build_fd(int fd, uint64_t* consumed, bool may_map, bool from_the_end) {
    fd_source source(fd, may_map);
    run_input run;
    if (!from_the_end || !source.read_from_the_end(run, detail::read_from_file_bytes)) build_run(source, run);
    source.drop_read_pages();
    if (!run.text_in_input.empty() && source.file_offset_of(run.text_in_input.data(), run.text_file_offset)) {
        run.text_fd = fd;
    }
    run.mapping = source.take_mapping();
    if (consumed != nullptr) *consumed = source.consumed();
    return run;
}

}  // namespace acmatch::app
