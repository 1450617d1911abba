// The rewriting walk, and walks of a text that comes a window at a time.
//
// A text is rewritten a window at a time: each step is given the text's
// bytes [base, base + window.size()) and walks, through walk.hpp, the
// starts no later byte can change: those up to the window's end less the
// longest occurrence's reach (and the bytes its edges read). What the step
// finds is written at once; the next window must hold the bytes from
// keep() on (the lead-in of the next walk, and what is not written yet).
// A text in memory is one window; a file or a pipe is read into a window
// that is used again (stream_window), so any text is rewritten in little
// memory, each window walked on every core.
//
//   replacing  the best occurrence of each start (walk_best_of_starts),
//              chained as leftmost-longest: the text up to each one, then
//              its replacement
//   masking    the same starts' occurrences joined where they overlap (the
//              longest of a start covers every other there, so their union
//              is every occurrence's); a joined run is written once no later
//              start can reach it, widened to whole characters, one mask
//              character for each
//
// Streams fed in chunks, and finding their occurrences the same way:
// streams.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <acmatch/detail/unicode.hpp>
#include <acmatch/detail/walk.hpp>
#include <acmatch/rewrite.hpp>

namespace acmatch::detail {

// Where a rewriting writes: the text's own bytes, with their offset (a
// writer that finds nothing put in may not need them), and the bytes put
// in their place. Called in output order.
class rewrite_output {
public:
    virtual ~rewrite_output() = default;
    virtual void text(uint64_t offset, std::string_view bytes) = 0;
    virtual void put(std::string_view bytes) = 0;
    // After each window of a file or a stream (a writer of live output
    // writes what it holds).
    virtual void window_done() {}
    // For each occurrence the rewriting takes (one that stays included),
    // before it is written.
    virtual void found() {}
};

// Where the rewriting reads the text's own bytes: read(from, to) gives
// bytes [from, to) (offsets of the text), valid until the next read; at
// most read_most bytes at a time.
class text_bytes {
public:
    static constexpr std::size_t read_most = std::size_t{1} << 20U;
    virtual ~text_bytes() = default;
    virtual std::string_view read(uint64_t from, uint64_t to) = 0;
};

// A window's bytes: the text's [base, base + window.size()).
class window_bytes final : public text_bytes {
public:
    window_bytes(std::string_view window, uint64_t base) : window_(window), base_(base) {}
    std::string_view read(uint64_t from, uint64_t to) override {
        return window_.substr(static_cast<std::size_t>(from - base_), static_cast<std::size_t>(to - from));
    }

private:
    std::string_view window_;
    uint64_t base_;
};

// A file's bytes read through one buffer used again, a MiB at a time, a
// few bytes before what is asked for kept too (a character's start is
// looked for there). Throws what read_at throws.
class file_bytes final : public text_bytes {
public:
    file_bytes(int fd, uint64_t offset, uint64_t size)
        : fd_(fd), offset_(offset), size_(size), buffer_(std::make_unique_for_overwrite<char[]>(read_most + lookback)) {}
    std::string_view read(uint64_t from, uint64_t to) override {
        if (from < have_from_ || to > have_to_) {
            have_from_ = from - std::min<uint64_t>(from, lookback);
            have_to_ = std::min(size_, std::max(to, have_from_ + read_most));
            read_at(fd_, offset_ + have_from_, buffer_.get(), static_cast<std::size_t>(have_to_ - have_from_));
        }
        return {buffer_.get() + (from - have_from_), static_cast<std::size_t>(to - from)};
    }

private:
    static constexpr std::size_t lookback = 8;
    int fd_;
    uint64_t offset_, size_;
    std::unique_ptr<char[]> buffer_;
    uint64_t have_from_ = 0, have_to_ = 0;  // the buffer holds [have_from_, have_to_)
};

// The start of the character (UTF-8; a byte of no valid sequence is one)
// that holds byte `at`, looking back no further than `floor`, a
// character's start.
inline uint64_t character_start(text_bytes& bytes, uint64_t at, uint64_t floor, uint64_t end) {
    if (at >= end) return at;
    const uint64_t from = std::max(floor, at - std::min<uint64_t>(at, 3));
    const std::string_view b = bytes.read(from, at + 1);
    const std::size_t here = static_cast<std::size_t>(at - from);
    if ((static_cast<unsigned char>(b[here]) & 0xC0U) != 0x80U) return at;
    for (std::size_t back = 1; back <= here; ++back) {
        if ((static_cast<unsigned char>(b[here - back]) & 0xC0U) != 0x80U) {
            char32_t code = 0;
            const std::string_view from_lead = bytes.read(at - back, std::min(end, at - back + 4));
            return utf8_sequence(from_lead, 0, code) > back ? at - back : at;
        }
    }
    return at;
}

// The end of the character that holds byte `at`.
inline uint64_t character_end(text_bytes& bytes, uint64_t at, uint64_t floor, uint64_t end) {
    const uint64_t start = character_start(bytes, at, floor, end);
    char32_t code = 0;
    return start + std::max<std::size_t>(utf8_sequence(bytes.read(start, std::min(end, start + 4)), 0, code), 1);
}

// The number of characters in [from, to), from a character's start.
inline std::size_t character_count(text_bytes& bytes, uint64_t from, uint64_t to, uint64_t end) {
    std::size_t n = 0;
    for (uint64_t at = from; at < to;) {
        const uint64_t upto = std::min(to, at + text_bytes::read_most - 4);
        const std::string_view b = bytes.read(at, std::min(end, upto + 3));  // a character may run past upto
        std::size_t i = 0;
        for (; at + i < upto; ++n) {
            char32_t code = 0;
            i += std::max<std::size_t>(utf8_sequence(b, i, code), 1);
        }
        at += i;
    }
    return n;
}

// The rewriting walk. Each settle() walks the starts [from, own_to) of
// the text that ends at `end` (a window's starts that no later byte can
// change, or a whole text's) and writes all it can; the bytes it writes and
// looks at come from `bytes`.
class rewriting {
public:
    rewriting(const compact_automaton& a, const rewrite_rule& rule, rewrite_output& out, unsigned threads)
        : a_(a), rule_(rule), out_(out), threads_(threads), lead_in_(lead_in_of(a)),
          reach_(a.max_text_length() + lead_out_of(a) + 5) {}

    // One window: the text's bytes [base, base + window.size()), holding
    // every byte from keep() on; `last`: the text ends there.
    void step(std::string_view window, uint64_t base, bool last) {
        const uint64_t end = base + window.size();
        uint64_t own_to = last ? end : end - std::min<uint64_t>(end, reach_);
        // Where no pattern holds a line feed, no occurrence runs past one,
        // and the line feed itself bounds a word: every start up to the
        // last line feed is settled (a line of a slow stream is written
        // when it is whole, not when the next one comes).
        if (!last && !a_.holds_byte('\n')) {
            const std::size_t feed = window.rfind('\n');
            if (feed != std::string_view::npos) own_to = std::max(own_to, base + feed + 1);
        }
        if (!last && own_to <= from_) return;  // too little to settle a start: wait for more
        window_bytes bytes(window, base);
        text_source source = text_source::memory(window).range(from_ - base, own_to - base);
        source.goes_on = !last;  // a line feed at the window's end settles the starts before it, not the end's
        settle(source, base, own_to, end, last, bytes);
    }

    // Blocks rewritten side by side (rewrite_blocks): a block's rewriting
    // starts with the output standing at `at`, takes the best occurrence of
    // each start it owns, in order, and ends at `own_to` with everything
    // before it written (a masked run ending after it included). Returns
    // where the output then stands.
    void start_at(uint64_t at) {
        from_ = written_ = at;
        pending_ = false;
    }
    void take(text_bytes& bytes, uint64_t text_end, uint64_t start, uint64_t stop, int32_t id) {
        if (rule_.masks()) {
            join(bytes, text_end, start, stop);
        } else {
            replace(bytes, start, stop, id);
        }
    }
    uint64_t close_block(text_bytes& bytes, uint64_t own_to, uint64_t text_end) {
        if (pending_) put_mask(bytes, text_end);
        from_ = std::max(from_, own_to);
        write_text(bytes, std::min(from_, text_end));
        return written_;
    }

    // The first byte the next window must hold.
    uint64_t keep() const { return std::min(written_, from_ - std::min<uint64_t>(from_, lead_in_)); }

private:
    // Walks `source` (its offsets the text's less `base`), which owns the
    // starts [from_, own_to) of a text that (here) ends at `end`.
    void settle(const text_source& source, uint64_t base, uint64_t own_to, uint64_t end, bool last, text_bytes& bytes) {
        walk_best_of_starts(
            a_, source,
            [&](std::size_t, auto&& walk_part) {
                walk_part([&](uint64_t start, uint64_t stop, int32_t id) { take(bytes, end, base + start, base + stop, id); });
            },
            threads_);
        from_ = std::max(from_, own_to);
        if (!rule_.masks()) {
            write_text(bytes, last ? end : from_);
            return;
        }
        if (pending_ && (last || union_end_ <= own_to)) put_mask(bytes, end);  // no later start reaches it
        const uint64_t limit = last ? end : pending_ ? union_start_ : own_to;
        if (limit > written_) write_text(bytes, last ? end : character_start(bytes, limit, written_, end));
    }

    // Leftmost-longest: an occurrence that starts where the last one left off.
    void replace(text_bytes& bytes, uint64_t start, uint64_t end, int32_t id) {
        if (start < from_) return;
        from_ = std::max(end, start + 1);
        out_.found();
        const std::string* by = rule_.replacement(id);
        if (by == nullptr) return;  // stays: written with the text
        write_text(bytes, start);
        out_.put(*by);
        written_ = end;
    }

    // Masking: the union of the occurrences, by start.
    void join(text_bytes& bytes, uint64_t text_end, uint64_t start, uint64_t end) {
        if (start == end) return;  // the empty pattern covers nothing
        out_.found();
        if (pending_ && start < union_end_) {
            union_end_ = std::max(union_end_, end);
            return;
        }
        if (pending_) put_mask(bytes, text_end);
        pending_ = true;
        union_start_ = start;
        union_end_ = end;
    }

    // The joined run, widened to whole characters, as mask characters (a
    // character the run before already masked is not masked twice).
    void put_mask(text_bytes& bytes, uint64_t text_end) {
        pending_ = false;
        if (union_end_ <= written_) return;  // all in a character masked already
        const uint64_t from =
            union_start_ <= written_ ? written_ : character_start(bytes, union_start_, written_, text_end);
        const uint64_t to = std::max(union_end_, character_end(bytes, union_end_ - 1, written_, text_end));
        write_text(bytes, from);
        const std::string& mask = rule_.mask_character();
        std::string& run = mask_run_;
        run.clear();
        for (std::size_t n = character_count(bytes, from, to, text_end); n > 0; --n) {
            run += mask;
            if (run.size() >= (std::size_t{64} << 10U)) {
                out_.put(run);
                run.clear();
            }
        }
        if (!run.empty()) out_.put(run);
        written_ = to;
    }

    // The text's own bytes from where the output stands up to `upto`.
    void write_text(text_bytes& bytes, uint64_t upto) {
        while (written_ < upto) {
            const uint64_t to = std::min(upto, written_ + text_bytes::read_most);
            out_.text(written_, bytes.read(written_, to));
            written_ = to;
        }
    }

    const compact_automaton& a_;
    const rewrite_rule& rule_;
    rewrite_output& out_;
    const unsigned threads_;
    const std::size_t lead_in_;  // a walk's lead-in before its first start
    const std::size_t reach_;    // the bytes after a start that settling it reads
    uint64_t from_ = 0;          // the first start the next step owns
    uint64_t written_ = 0;       // the output holds the text's rewriting up to here
    bool pending_ = false;       // masking: a joined run not written yet
    uint64_t union_start_ = 0, union_end_ = 0;
    std::string mask_run_;
};

// A text of `size` bytes in memory (`text`) or in a file (`file`, when
// text is null), rewritten on `threads` threads in blocks side by side:
// each block is walked and rewritten on its own thread as if the output
// stood at its start, and the blocks are written in order; a block whose
// start the block before overran (an occurrence, or a masked character,
// across the cut) is rewritten again from where the output stands.
void rewrite_blocks(const compact_automaton& a, const rewrite_rule& rule, const text_source& source,
                    rewrite_output& out, unsigned threads);

// `source`'s whole text rewritten into `out`, on up to `threads` threads:
// a text in memory at once (a long one that also lies in a file is read
// from the file), a file or a stream a window at a time. Throws what the
// reads throw (file_text.hpp).
void rewrite_source(const compact_automaton& a, const rewrite_rule& rule, const text_source& source,
                    rewrite_output& out, unsigned threads = 0);

// The rewrite_output that hands everything to a byte_sink: short parts
// gathered into one buffer, a long run of the text's own bytes passed on
// as it is.
class sink_output final : public rewrite_output {
public:
    explicit sink_output(byte_sink& sink) : sink_(sink) {}
    void text(uint64_t, std::string_view bytes) override { put(bytes); }
    void put(std::string_view bytes) override {
        if (bytes.size() >= direct_bytes) {
            flush();
            sink_.write(bytes);
            return;
        }
        if (buffer_.size() + bytes.size() > buffer_bytes) flush();
        buffer_.append(bytes);
    }
    void flush() {
        if (buffer_.empty()) return;
        sink_.write(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t direct_bytes = std::size_t{32} << 10U, buffer_bytes = std::size_t{256} << 10U;
    byte_sink& sink_;
    std::string buffer_;
};

}  // namespace acmatch::detail
