// Texts that come a chunk at a time: the occurrences settled so far
// (settled_walk), the bytes a window walk still holds (stream_window), and
// the states behind acmatch::match_stream and acmatch::rewrite_stream,
// which the Python module's stream() and rewriter() share. The rewriting
// walk itself is rewrite.hpp's.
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

#include <acmatch/detail/rewrite.hpp>
#include <acmatch/detail/walk.hpp>

namespace acmatch::detail {

// The occurrences of a text that comes a window at a time, as the one walk
// gives them, each once settled: fn(start, end, id) in the walk's order.
// Every occurrence ending up to the window's end less the bytes its edges
// read is settled; leftmost-longest, every start up to the reach of the
// longest occurrence before the window's end. One thread walks: the
// occurrences come in order.
class settled_walk {
public:
    explicit settled_walk(const compact_automaton& a)
        : a_(a), lead_in_(lead_in_of(a)), after_(lead_out_of(a) + 1),
          reach_(a.leftmost_longest() ? a.max_text_length() + lead_out_of(a) + 1 : 0) {}

    template <class on_match_fn>
    void step(std::string_view window, uint64_t base, bool last, on_match_fn&& fn) {
        const uint64_t end = base + window.size();
        if (a_.leftmost_longest()) {
            if (!last && end < from_ + reach_ + 1) return;
            const uint64_t own_to = last ? end : end - reach_;
            uint64_t last_end = 0;
            walk_longest(
                a_, text_source::memory(window).range(from_ - base, own_to - base),
                [&](std::size_t, auto&& walk_part) {
                    walk_part([&](uint64_t s, uint64_t e, int32_t id) {
                        last_end = base + e;
                        fn(base + s, base + e, id);
                    });
                },
                1);
            from_ = next_range_start(a_, own_to, last_end);
            return;
        }
        if (!last && end < from_ + after_ + 1) return;
        const uint64_t upto = last ? end : end - after_;
        walk_every(
            a_, text_source::memory(window).range(from_ - base, upto - base),
            [&](std::size_t, auto&& walk_stretch) {
                walk_stretch([&](uint64_t s, uint64_t e, int32_t id) { fn(base + s, base + e, id); });
            },
            1);
        from_ = upto;
    }

    uint64_t keep() const { return from_ - std::min<uint64_t>(from_, lead_in_); }

private:
    const compact_automaton& a_;
    const std::size_t lead_in_, after_, reach_;
    uint64_t from_ = 0;  // overlapping: ends walked up to here; leftmost-longest: the next start owned
};

// The bytes of a stream a window walk still holds: from the offset it
// keeps on, then what came after. Used again window after window.
class stream_window {
public:
    // Forgets the bytes before `offset`.
    void keep_from(uint64_t offset) {
        const std::size_t drop = static_cast<std::size_t>(std::min<uint64_t>(offset - base_, size_));
        if (drop == 0) return;
        std::memmove(bytes_.get(), bytes_.get() + drop, size_ - drop);
        size_ -= drop;
        base_ += drop;
    }
    // Room for `n` more bytes at the end; grew(k) then counts the k put there.
    char* room(std::size_t n) {
        if (capacity_ < size_ + n) {
            // A read's room and the little kept before it: grown once, then used again.
            const std::size_t capacity = std::max(size_ + n, capacity_ + capacity_ / 2);
            auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
            bytes_ = std::move(bigger);
            capacity_ = capacity;
        }
        return bytes_.get() + size_;
    }
    void grew(std::size_t n) { size_ += n; }
    void append(std::string_view chunk) {
        if (!chunk.empty()) std::memcpy(room(chunk.size()), chunk.data(), chunk.size());
        grew(chunk.size());
    }

    std::string_view bytes() const { return {bytes_.get(), size_}; }
    uint64_t base() const { return base_; }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    uint64_t base_ = 0;  // the stream's offset of bytes_[0]
};

// A text fed in chunks, rewritten as it comes (rewrite_stream, and the
// Python module's rewriter): each chunk joins the window, and what is
// settled is appended to the caller's string.
class stream_rewriting {
public:
    stream_rewriting(const compact_automaton& a, const rewrite_rule& rule, unsigned threads)
        : rewrite_(a, rule, out_, threads) {}

    // Throws std::logic_error once the last chunk was fed.
    void feed(std::string_view chunk, std::string& into, bool last) {
        if (closed_) throw std::logic_error("acmatch: the rewrite stream is closed");
        closed_ = last;
        window_.keep_from(rewrite_.keep());
        window_.append(chunk);
        out_.into = &into;
        rewrite_.step(window_.bytes(), window_.base(), last);
    }

private:
    struct appending final : rewrite_output {
        std::string* into = nullptr;
        void text(uint64_t, std::string_view bytes) override { into->append(bytes); }
        void put(std::string_view bytes) override { into->append(bytes); }
    };

    appending out_;
    rewriting rewrite_;
    stream_window window_;
    bool closed_ = false;
};

// The occurrences of a text fed in chunks (match_stream, and the Python
// module's stream), each appended once settled.
class stream_matching {
public:
    explicit stream_matching(const compact_automaton& a) : walk_(a) {}

    // Throws std::logic_error once the last chunk was fed.
    void feed(std::string_view chunk, std::vector<match>& found, bool last) {
        if (closed_) throw std::logic_error("acmatch: the match stream is closed");
        closed_ = last;
        window_.keep_from(walk_.keep());
        window_.append(chunk);
        fed_ += chunk.size();
        walk_.step(window_.bytes(), window_.base(), last,
                   [&found](uint64_t start, uint64_t end, int32_t id) { found.push_back({start, end, id}); });
    }
    uint64_t fed() const { return fed_; }

private:
    settled_walk walk_;
    stream_window window_;
    uint64_t fed_ = 0;
    bool closed_ = false;
};

}  // namespace acmatch::detail
