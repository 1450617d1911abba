// A walk that knows lines, for output in grep's terms (the selected line,
// its number, its offset, the lines around it):
//
//   walk_line_windows(a, source, need, fn)  fn(window) for each window of
//                                           whole lines, with what `need`
//                                           asks of its occurrences
//   walk_lines(a, source, visit)            walk()'s calls, each occurrence
//                                           with its line: fn(start, end, id, line)
//
// How: the text is read in order into windows that end just after a line
// feed (one line longer than a window makes the window grow to hold it),
// and each window is walked as a text in memory, on this thread: every
// occurrence (walk()), or only whether each line holds one (a line's first
// occurrence decides it and the walk goes on from the next line), or not
// at all (the caller decides the lines itself). Lines are counted only up
// to where they are needed.
//
// Invariant the caller keeps: no pattern holds a line feed (the command
// line's patterns are lines). Then no occurrence crosses a window's edge,
// a window's first byte follows a line feed (no word character, and no
// character cut) and the search for leftmost-longest ones starts afresh at
// each line, so the windows' occurrences are the whole text's. An empty
// pattern's occurrence at a window's end is the next window's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/forced.hpp>
#include <acmatch/detail/text_source.hpp>
#include <acmatch/detail/walk.hpp>

namespace acmatch::detail {

// The line an occurrence starts in.
struct line_at {
    uint64_t number = 0;     // 1 for the text's first line
    uint64_t offset = 0;     // of its first byte, in the text
    std::string_view bytes;  // its bytes, without the line feed
};

// The line feeds in [p, p + size): sixteen bytes at a time with SSE2 (in
// every x86-64), else eight at a time in a word.
inline uint64_t count_line_feeds(const char* p, std::size_t size) {
    uint64_t total = 0;
    std::size_t i = 0;
#if defined(__x86_64__)
    const __m128i feed = _mm_set1_epi8('\n');
    while (size - i >= 16) {
        // Up to 255 blocks a round: each byte of `sums` counts its lane's line feeds.
        __m128i sums = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((size - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(x, feed));  // a match is -1
        }
        const __m128i halves = _mm_sad_epu8(sums, _mm_setzero_si128());  // two sums of eight lanes
        total += static_cast<uint64_t>(_mm_cvtsi128_si64(halves)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
    }
#endif
    constexpr uint64_t ones = 0x0101010101010101ULL, low7 = 0x7f7f7f7f7f7f7f7fULL;
    while (size - i >= 8) {
        // Up to 255 words a round: each byte of `sums` counts its lane's line feeds.
        uint64_t sums = 0;
        const std::size_t words = std::min<std::size_t>((size - i) / 8, 255);
        for (std::size_t w = 0; w < words; ++w, i += 8) {
            uint64_t x = 0;
            std::memcpy(&x, p + i, 8);
            x ^= ones * '\n';  // a line feed's byte is now 0
            const uint64_t zero_high = ~(((x & low7) + low7) | x) & ~low7;  // 0x80 where the byte was 0
            sums += zero_high >> 7U;
        }
        // The eight lanes added in pairs of 16 bits (each at most 510) and
        // those by a multiply: one byte would wrap at 256.
        constexpr uint64_t low_bytes = 0x00ff00ff00ff00ffULL;
        const uint64_t pairs = (sums & low_bytes) + ((sums >> 8U) & low_bytes);
        total += (pairs * 0x0001000100010001ULL) >> 48U;
    }
    for (; i < size; ++i) total += p[i] == '\n' ? 1 : 0;
    return total;
}

namespace lines {

// The bytes of `source` in order: from its file at offsets (never past its
// size), or as its stream gives them, or from memory.
class in_order {
public:
    explicit in_order(const text_source& source) : source_(source) {}

    // Up to `size` bytes into `into`: 0 only at the end (a stream may give fewer at any time).
    std::size_t read(char* into, std::size_t size) {
        const text_source& s = source_;
        if (s.stream) return read_stream(s, into, size);
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, s.size - at_));
        if (s.fd < 0) {
            if (n > 0) std::memcpy(into, s.bytes.data() + at_, n);
            at_ += n;
            return n;
        }
        read_at(s.fd, s.file_offset + at_, into, n);
        at_ += n;
        return n;
    }

private:
    const text_source& source_;
    uint64_t at_ = 0;
};

// The line of each occurrence in one window, found from the last one's:
// occurrences come by end, so most starts lie in or near the last line.
class line_finder {
public:
    line_finder(std::string_view window, uint64_t base, uint64_t lines_before)
        : window_(window), base_(base), feeds_before_(lines_before) {}

    const line_at& line_of(std::size_t start) {
        if (start >= begin_ && start <= end_ && have_) return line_;
        if (start >= counted_to_) {
            feeds_before_ += count_line_feeds(window_.data() + counted_to_, start - counted_to_);
        } else {
            feeds_before_ -= count_line_feeds(window_.data() + start, counted_to_ - start);
        }
        counted_to_ = start;
        const std::size_t before = window_.substr(0, start).rfind('\n');
        begin_ = before == std::string_view::npos ? 0 : before + 1;
        const std::size_t after = window_.find('\n', start);
        end_ = after == std::string_view::npos ? window_.size() : after;
        line_ = {feeds_before_ + 1, base_ + begin_, window_.substr(begin_, end_ - begin_)};
        have_ = true;
        return line_;
    }

    // The line feeds before the window's end.
    uint64_t lines_at_end() const {
        return feeds_before_ + count_line_feeds(window_.data() + counted_to_, window_.size() - counted_to_);
    }

private:
    std::string_view window_;
    uint64_t base_;            // the text's offset of window_[0]
    uint64_t feeds_before_;    // line feeds in the text before window_[counted_to_]
    std::size_t counted_to_ = 0;
    std::size_t begin_ = 0, end_ = 0;  // of line_, in window_
    bool have_ = false;
    line_at line_;
};

}  // namespace lines

// An occurrence in a window: [start, end) of the window's bytes.
struct window_occurrence {
    std::size_t start, end;
    int32_t id;
};

// A window of whole lines and what its walk found.
struct line_window {
    std::string_view bytes;    // whole lines, each ending in a line feed (but the text's last)
    uint64_t base = 0;         // the text's offset of bytes[0]
    uint64_t lines_before = 0; // line feeds in the text before it
    std::span<const std::size_t> holding;          // line_need::lines: the start of each line holding an occurrence, ascending
    std::span<const window_occurrence> found;      // line_need::occurrences: every one, in the walk's order
};

// A window's call, made through one type for every caller: the walk is
// compiled once, not once for each caller's function.
class window_call {
public:
    template <class fn_type>
    explicit window_call(fn_type& fn)
        : fn_(&fn), call_([](void* f, const line_window& w) { (*static_cast<fn_type*>(f))(w); }) {}
    void operator()(const line_window& w) const { call_(fn_, w); }

private:
    void* fn_;
    void (*call_)(void*, const line_window&);
};

// Every window of whole lines of `source`, in order, as fn(window), with
// what `need` asks found in it; the first window's base and lines_before
// are `base` and `lines_before` (a stretch of a longer text). Stops after
// the window in which source.stop was set; calls source.after_window
// after each. Throws what reading `source` throws (read_failed,
// file_shrank).
void walk_line_windows(const compact_automaton& a, const text_source& source, line_need need, const window_call& fn,
                       uint64_t base = 0, uint64_t lines_before = 0);

// A text of known size (a file, or memory) cut for walking by lines on
// several threads: the offsets where each of up to `stretches` stretches
// starts, each just after a line feed (the first 0), ascending, and the
// text's size last.
std::vector<uint64_t> line_cuts(const text_source& source, std::size_t stretches);

// Bytes [from, to) of `source` (not a stream) as a text of their own.
text_source text_part(const text_source& source, uint64_t from, uint64_t to);

// The line feeds in all of `source` (not a stream), read in order.
uint64_t count_line_feeds_in(const text_source& source);

// An occurrence's call, fn(start, end, id) or fn(start, end, id, line),
// made through one type for every caller: walks for lines' sake are
// compiled once, not once for each caller's function.
class occurrence_call {
public:
    template <class fn_type>
    explicit occurrence_call(fn_type& fn)
        : fn_(&fn),
          plain_([](void* f, uint64_t s, uint64_t e, int32_t id) {
              if constexpr (std::is_invocable_v<fn_type&, uint64_t, uint64_t, int32_t>) {
                  (*static_cast<fn_type*>(f))(s, e, id);
              }
          }),
          lined_([](void* f, uint64_t s, uint64_t e, int32_t id, const line_at& line) {
              if constexpr (std::is_invocable_v<fn_type&, uint64_t, uint64_t, int32_t, const line_at&>) {
                  (*static_cast<fn_type*>(f))(s, e, id, line);
              }
          }) {}

    void operator()(uint64_t start, uint64_t end, int32_t id) const { plain_(fn_, start, end, id); }
    void operator()(uint64_t start, uint64_t end, int32_t id, const line_at& line) const {
        lined_(fn_, start, end, id, line);
    }

private:
    void* fn_;
    void (*plain_)(void*, uint64_t, uint64_t, int32_t);
    void (*lined_)(void*, uint64_t, uint64_t, int32_t, const line_at&);
};

// Every occurrence in `source` as walk() finds it, with its line:
// fn(start, end, id, line). Stops after the window in which source.stop
// was set. Throws what reading `source` throws (read_failed, file_shrank).
void walk_lines_calling(const compact_automaton& a, const text_source& source, const occurrence_call& fn);

// The same through visit(0, walk_lines) as one stretch: walk_lines(fn)
// calls fn(start, end, id, line).
template <class visit_fn>
void walk_lines(const compact_automaton& a, const text_source& source, visit_fn&& visit) {
    visit(std::size_t{0}, [&](auto&& fn) { walk_lines_calling(a, source, occurrence_call(fn)); });
}

}  // namespace acmatch::detail
