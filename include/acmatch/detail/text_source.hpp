// What a walk reads (walk.hpp): bytes in memory, a range of a file read at
// any offset, a pipe (or any other byte_stream, such as a file being
// decompressed) read in order to its end, or a text in memory that also
// lies in a file. The program's reader, the library's public walk and
// the Python module each make one; walk.hpp alone reads it.
//
// Invariants: from <= to <= size, except for a stream, whose size is not
// known; offsets are the text's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace acmatch::detail {

// Bytes read in order from something other than a file descriptor (a file
// being decompressed). read(into, size) puts up to `size` bytes in `into`
// and returns how many: 0 only at the end, fewer than asked at any time
// (before a failure, say, so that the bytes before it are walked: the next
// read throws it, as read_failed, file_shrank or bad_data).
class byte_stream {
public:
    byte_stream() = default;
    byte_stream(const byte_stream&) = delete;
    byte_stream& operator=(const byte_stream&) = delete;
    virtual ~byte_stream() = default;

    virtual std::size_t read(char* into, std::size_t size) = 0;
};

// What a walk by lines finds in each window (line_walk.hpp): nothing (the
// caller decides its lines), which lines hold an occurrence, or every
// occurrence.
enum class line_need { none, lines, occurrences };

// What a walk reads. Offsets are the text's own: 0 is bytes.data(), or
// file_offset in the file.
struct text_source {
    std::string_view bytes;    // the text in memory; data() is null when it is only in the file
    int fd = -1;               // a file that holds the text from file_offset on, or -1
    uint64_t file_offset = 0;  // where the text starts in fd
    uint64_t size = 0;         // the text's length
    uint64_t from = 0, to = 0; // the range walked
    bool stream = false;       // fd (or reader) is read in order to its end: size, from and to are not known
    byte_stream* reader = nullptr;  // a stream read through this instead of fd
    std::size_t piece = 0;     // bytes read from fd at a time (0: piece_bytes_for)
    std::size_t first_piece = 0;  // when set, a file's pieces start this long and double up to `piece` (a walk that stops at its first occurrence)
    bool whole_lines = false;  // walked a window of whole lines at a time (line_walk.hpp), where the caller asks for lines
    // The text goes on past `size`: a window of a stream whose next bytes
    // have not come (its end holds no empty occurrence of the text's end).
    bool goes_on = false;
    line_need need = line_need::occurrences;  // whole_lines: what each window's walk finds
    // whole_lines: the text (not a stream) may be cut at line ends over
    // several threads, each stretch's windows in a part of its own (the
    // caller keeps nothing from one window to the next).
    bool lines_in_stretches = false;
    // whole_lines: each window's lines_before is counted (a stretch counts
    // its line feeds first); false: left 0, and nothing is counted.
    bool line_numbers = true;
    // Set by whoever takes the occurrences to stop the walk early: it ends
    // at the next piece or stretch, having handed over at least every
    // occurrence before the one that set it. Null: never stops.
    const std::atomic<bool>* stop = nullptr;

    // Called on the walking thread after each window of a stream, or of
    // lines, is walked and its occurrences handed over (the program's
    // line-buffered output writes its lines there). Null: none.
    void (*after_window)() = nullptr;

    // Called with the bytes of each window of a text (not a stream) before
    // it is walked, bytes of the range all met: it may throw to end the
    // walk (the stdin form's text, whose end was taken on trust, must hold
    // no whitespace). Null: none.
    void (*check_window)(std::string_view bytes) = nullptr;

    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }

    // An empty range of a text that is not empty: no occurrence ends in it
    // (an empty text's one range holds the empty pattern's at 0).
    bool empty_range() const { return !stream && from == to && size > 0; }

    // All of `text`, in memory.
    static text_source memory(std::string_view text) {
        text_source s;
        s.bytes = text;
        s.size = s.to = text.size();
        return s;
    }
    // All of the `size` bytes of file `fd` (read at any offset: its size is trusted).
    static text_source file(int fd, uint64_t size) {
        text_source s;
        s.fd = fd;
        s.size = s.to = size;
        return s;
    }
    // What `fd` holds from where it stands to its end, read in order.
    static text_source pipe(int fd) {
        text_source s;
        s.fd = fd;
        s.stream = true;
        return s;
    }
    // What `reader` gives, read in order to its end.
    static text_source decoded(byte_stream& reader) {
        text_source s;
        s.reader = &reader;
        s.stream = true;
        return s;
    }
    // A text in memory that also lies in file `fd` at `offset` (the
    // program's mapped input): a long one is read from the file instead,
    // since on virtual machines the first touch of each page of a file
    // mapping costs more than reading it.
    static text_source mapped(std::string_view text, int fd, uint64_t offset) {
        text_source s = memory(text);
        s.fd = fd;
        s.file_offset = offset;
        return s;
    }
    // The same text, walking only [from, to) (from <= to <= size).
    text_source range(uint64_t begin, uint64_t end) const {
        text_source s = *this;
        s.from = begin;
        s.to = end;
        return s;
    }
};

}  // namespace acmatch::detail
