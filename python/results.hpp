// Where walks put what they find for Python: result arrays in mapped memory
// kept for the next walk, lines of the Dask command line, each stretch's
// buffers and their join in order, and byte offsets made character offsets
// for a str beyond ASCII.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/decimal.hpp>
#include <acmatch/detail/in_order.hpp>
#include <acmatch/detail/mapped_buffer.hpp>
#include "texts.hpp"


namespace acmatch::python {

namespace py = pybind11;
using acmatch::detail::compact_automaton;
using acmatch::detail::mapped_buffer;

// Mapped regions of result arrays, kept for the next walk's results: fresh
// memory must be cleared by the kernel page by page, which took a quarter
// of find_arrays on english (400 MB of results), and on these VMs memory
// freed goes back to the host and costs far more to touch again. At most
// 32 MiB are kept a process, and those as MADV_FREE: the kernel takes their
// pages back whenever it needs memory, and a later walk that finds them
// still there uses them without a fault.
class region_cache {
public:
    using region = mapped_buffer::region;
    static constexpr std::size_t limit = std::size_t{32} << 20U;

    // The largest region kept, or none.
    static region take() {
        const std::lock_guard<std::mutex> hold(lock());
        auto& kept = regions();
        if (kept.empty()) return {};
        const auto largest = std::max_element(kept.begin(), kept.end(),
                                              [](const region& a, const region& b) { return a.bytes < b.bytes; });
        const region r = *largest;
        kept.erase(largest);
        return r;
    }

    // Keeps `r` for later, or unmaps it when that would keep more than the limit.
    static void give(region r) {
        {
            const std::lock_guard<std::mutex> hold(lock());
            auto& kept = regions();
            std::size_t total = r.bytes;
            for (const region& k : kept) total += k.bytes;
            if (total <= limit) {
#ifdef MADV_FREE
                ::madvise(r.data, r.bytes, MADV_FREE);
#endif
                kept.push_back(r);
                return;
            }
        }
        mapped_buffer::unmap(r);
    }

    // Bytes kept now (tests).
    static std::size_t kept_bytes() {
        const std::lock_guard<std::mutex> hold(lock());
        std::size_t total = 0;
        for (const region& k : regions()) total += k.bytes;
        return total;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<region>& regions() {
        static std::vector<region> kept;
        return kept;
    }
};

// One result array in a mapped buffer (a kept region, when there is one).
// Handed to NumPy it holds what it carries and little more: a small result
// is copied into an array of its own size and the region kept for the next
// walk; a large one is trimmed to its last page and handed over as it is,
// to be kept or unmapped when NumPy lets it go.
template <class element>
class growing_array {
public:
    growing_array() = default;
    ~growing_array() {
        if (bytes_.capacity() > 0) region_cache::give(bytes_.release());
    }
    growing_array(const growing_array&) = delete;
    growing_array& operator=(const growing_array&) = delete;

    void append(const element* from, std::size_t n) {
        if (n > 0) std::memcpy(room_for(n), from, n * sizeof(element));
        added(n);
    }

    std::size_t size() const { return (in_region_ ? bytes_.size() : small_used_) / sizeof(element); }
    const element* data() const { return reinterpret_cast<const element*>(in_region_ ? bytes_.data() : small_.get()); }
    element* data() { return reinterpret_cast<element*>(in_region_ ? bytes_.data() : small_.get()); }

    // Room for `n` more elements at the end, to be written there and then
    // counted in by added(n); cut(size) drops those past `size`. The first
    // few KiB go into a small buffer of their own: taking a kept region and
    // giving it back costs two madvise calls, which were most of a short
    // text's find_arrays (9.5 us of it with a dictionary whose earlier
    // results had left a large region).
    element* room_for(std::size_t n) {
        const std::size_t need = n * sizeof(element);
        if (!in_region_) {
            if (small_used_ + need <= small_bytes) {
                if (!small_) small_ = std::make_unique_for_overwrite<char[]>(small_bytes);
                return reinterpret_cast<element*>(small_.get() + small_used_);
            }
            if (bytes_.capacity() == 0) bytes_ = mapped_buffer(region_cache::take());
            if (small_used_ > 0) std::memcpy(bytes_.room_for(small_used_ + need), small_.get(), small_used_);
            bytes_.added(small_used_);
            small_.reset();
            small_used_ = 0;
            in_region_ = true;
        }
        return reinterpret_cast<element*>(bytes_.room_for(need));
    }
    void added(std::size_t n) {
        if (in_region_) {
            bytes_.added(n * sizeof(element));
        } else {
            small_used_ += n * sizeof(element);
        }
    }
    void cut(std::size_t size) {
        if (in_region_) {
            bytes_.cut(size * sizeof(element));
        } else {
            small_used_ = std::min(small_used_, size * sizeof(element));
        }
    }

    // A NumPy array of what it holds; it is left empty. With `trim` false a
    // large one keeps all its room (for results let go at once, whose
    // region the next walk then takes whole).
    py::array_t<element> to_numpy(bool trim = true) {
        const std::size_t n = size();
        if (n * sizeof(element) <= copied_bytes) {
            py::array_t<element> exact(static_cast<py::ssize_t>(n));
            if (n > 0) std::memcpy(exact.mutable_data(), data(), n * sizeof(element));
            cut(0);
            return exact;
        }
        if (trim) bytes_.trim();
        auto* const owned = new region_cache::region(bytes_.release());
        in_region_ = false;
        const py::capsule base(owned, [](void* r) {
            auto* const region = static_cast<region_cache::region*>(r);
            region_cache::give(*region);
            delete region;
        });
        return py::array_t<element>({static_cast<py::ssize_t>(n)}, {sizeof(element)},
                                    reinterpret_cast<element*>(owned->data), base);
    }

private:
    // Results up to this size are copied out; the copy costs less than a
    // mapping a result, and many small results kept stay small.
    static constexpr std::size_t copied_bytes = std::size_t{1} << 20U;
    // Bytes kept in the small buffer before a region is taken.
    static constexpr std::size_t small_bytes = std::size_t{16} << 10U;

    mapped_buffer bytes_;
    std::unique_ptr<char[]> small_;  // the first small_bytes, until a region is taken
    std::size_t small_used_ = 0;
    bool in_region_ = false;         // the elements are in bytes_
};

// "PREFIX START ID\n" or "PREFIX START:PATTERN\n" lines, made in a growing
// array: in memory kept from earlier results and handed to NumPy as it is,
// since filling fresh memory for every call's lines, then copying them
// into a bytes object, cost more here than making them.
class line_buffer {
public:
    // Room for `limit` bytes of lines and one offset's more is made at once
    // (up to 64 MiB), and kept when the lines are handed over: the lines are
    // written and let go, and their region serves the next call whole.
    explicit line_buffer(std::size_t limit) { lines_.room_for(std::min(limit, std::size_t{64} << 20U) + (1U << 20U)); }

    // "PREFIX START TAIL": the tail (detail::line_tails) ends the line, as
    // the program's file mode writes it.
    void put(std::string_view head, uint64_t start, std::string_view tail) {
        char* const begin = reinterpret_cast<char*>(lines_.room_for(head.size() + 20 + tail.size()));
        char* at = begin;
        if (!head.empty()) std::memcpy(at, head.data(), head.size());
        at = acmatch::detail::put_decimal(at + head.size(), start);
        if (!tail.empty()) std::memcpy(at, tail.data(), tail.size());
        lines_.added(static_cast<std::size_t>(at + tail.size() - begin));
    }

    std::size_t size() const { return lines_.size(); }
    void cut(std::size_t size) { lines_.cut(size); }  // drops the lines past `size` bytes
    py::array_t<uint8_t> to_numpy() { return lines_.to_numpy(false); }

private:
    growing_array<uint8_t> lines_;
};

// What one stretch of a walk found, in its order: each occurrence's start,
// id and, where asked for, its end and its text's row (find_in_texts).
struct found_buffers {
    std::vector<int64_t> rows, starts, ends;
    std::vector<int32_t> ids;
    void clear() {
        rows.clear();
        starts.clear();
        ends.clear();
        ids.clear();
    }
};

// Byte offsets made character offsets, for texts that are str beyond ASCII
// (in_chars), as the occurrences join in order: rows ascend, and within a
// row ends do. An occurrence that starts or ends inside a character (a
// pattern of bytes holding part of one) is dropped, as no slice of the str
// is it. Counting goes on from the last end of the same row.
class char_offsets {
public:
    char_offsets(std::span<const uint32_t> lengths, std::span<const std::string_view> utf8,
                 std::span<const uint8_t> in_chars)
        : lengths_(lengths), utf8_(utf8), in_chars_(in_chars),
          any_(std::find(in_chars.begin(), in_chars.end(), 1) != in_chars.end()) {}

    void convert(found_buffers& b) {
        if (!any_) return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < b.ids.size(); ++i) {
            const std::size_t row = b.rows.empty() ? 0 : static_cast<std::size_t>(b.rows[i]);
            if (in_chars_[row] == 0) {  // offsets in bytes: as they are, moved up past any dropped
                if (kept != i) move(b, i, kept, b.starts[i], b.ends.empty() ? 0 : b.ends[i]);
                ++kept;
                continue;
            }
            int64_t start = b.starts[i];
            int64_t end = b.ends.empty() ? start + lengths_[static_cast<std::size_t>(b.ids[i])] : b.ends[i];
            last_byte_end_ = std::max(last_byte_end_, static_cast<std::size_t>(end));
            if (in_chars(row, start, end)) move(b, i, kept++, start, end);
        }
        b.ids.resize(kept);
        b.starts.resize(kept);
        if (!b.rows.empty()) b.rows.resize(kept);
        if (!b.ends.empty()) b.ends.resize(kept);
    }

    // The character offset of the last end converted (0 for none).
    std::size_t last_chars() const { return chars_; }
    // The byte offset of the last end seen, of occurrences dropped too.
    std::size_t last_byte_end() const { return last_byte_end_; }

    // Counts the only row's characters on from `from` (at or before every
    // occurrence's end to come).
    void count_from(char_anchor from) {
        row_ = 0;
        at_ = from.byte;
        chars_ = from.chars;
    }

private:
    // Occurrence `from` of `b` put at `to` (at most `from`), with offsets `start` and `end`.
    static void move(found_buffers& b, std::size_t from, std::size_t to, int64_t start, int64_t end) {
        if (!b.rows.empty()) b.rows[to] = b.rows[from];
        if (!b.ends.empty()) b.ends[to] = end;
        b.starts[to] = start;
        b.ids[to] = b.ids[from];
    }

    // [start, end) of text `row` in bytes, made characters; false when it cuts one.
    bool in_chars(std::size_t row, int64_t& start, int64_t& end) {
        const std::string_view utf8 = utf8_[row];
        const auto s = static_cast<std::size_t>(start), e = static_cast<std::size_t>(end);
        if (!starts_char(utf8, s) || !starts_char(utf8, e)) return false;
        if (row != row_) {
            row_ = row;
            at_ = chars_ = 0;
        }
        chars_ += chars_in(utf8, at_, e);  // at_ only moves on
        at_ = e;
        end = static_cast<int64_t>(chars_);
        start = static_cast<int64_t>(chars_ - chars_in(utf8, s, e));
        return true;
    }

    std::span<const uint32_t> lengths_;
    std::span<const std::string_view> utf8_;
    std::span<const uint8_t> in_chars_;
    bool any_;
    std::size_t row_ = 0, at_ = 0, chars_ = 0;  // chars_: the characters of row_ before byte at_
    std::size_t last_byte_end_ = 0;
};

// One text as char_offsets reads it, the only row.
struct one_text {
    std::string_view bytes;
    uint8_t in_chars;
    char_offsets offsets;

    one_text(const compact_automaton& a, const text_view& v)
        : bytes(v.bytes()), in_chars(v.in_chars() ? 1 : 0), offsets(a.pattern_lengths(), {&bytes, 1}, {&in_chars, 1}) {}
    one_text(const one_text&) = delete;
    one_text& operator=(const one_text&) = delete;
};

// Occurrences as find_arrays gathers them: each stretch fills buffers of its
// own, which join the result arrays in stretch order as soon as every
// earlier stretch has joined (whichever thread finishes the next one does
// the copying, and the conversion to characters, while the stretch's
// buffers are still in its caches) and are then used again by a later
// stretch. Rows and ends are kept where asked for; ends are kept too for
// an automaton that folds case by Unicode, where an occurrence's length in
// the text is not its pattern's.
class ordered_arrays {
public:
    ordered_arrays(const compact_automaton& a, bool rows, bool ends, char_offsets* chars = nullptr)
        : rows_wanted_(rows), ends_wanted_(ends), ends_kept_(ends || a.unicode_case_insensitive()), chars_(chars) {}

    // Whether the walk must hand over each occurrence's end.
    bool ends_kept() const { return ends_kept_; }

    found_buffers take() { return join_.take(); }

    // A stretch hands over what it found in parts of at most
    // part_occurrences (put), then its last part (done): its buffers are
    // then used again, and no stretch's buffers grow to hold all it finds
    // (english on one thread: find_arrays took 6 times count, most of it
    // fresh memory for buffers grown by doubling and copied).
    static constexpr std::size_t part_occurrences = std::size_t{1} << 16U;
    void put(std::size_t stretch, found_buffers&& found) {
        join_.put(stretch, std::move(found), [this](found_buffers& b) { out(b); });
    }
    void done(std::size_t stretch, found_buffers&& found) {
        const auto out_fn = [this](found_buffers& b) { out(b); };
        join_.put(stretch, std::move(found), out_fn);
        join_.finish(stretch, out_fn);
    }

    // What is gathered, in order, before it goes to NumPy.
    std::size_t size() const { return ids_.size(); }
    const int64_t* starts() const { return starts_.data(); }
    const int32_t* ids() const { return ids_.data(); }

    // The byte offset of the last one's end (0 for none).
    std::size_t last_end(std::span<const uint32_t> lengths) const {
        if (size() == 0) return 0;
        if (ends_kept_) return static_cast<std::size_t>(ends_.data()[size() - 1]);
        return static_cast<std::size_t>(starts()[size() - 1]) + lengths[static_cast<std::size_t>(ids()[size() - 1])];
    }

    // (rows,) starts, (ends,) ids, as asked for.
    py::tuple to_numpy() {
        py::list arrays;
        if (rows_wanted_) arrays.append(rows_.to_numpy());
        arrays.append(starts_.to_numpy());
        if (ends_wanted_) arrays.append(ends_.to_numpy());
        arrays.append(ids_.to_numpy());
        return py::tuple(arrays);
    }

private:
    void out(found_buffers& b) {
        if (chars_ != nullptr) chars_->convert(b);
        if (rows_wanted_) rows_.append(b.rows.data(), b.rows.size());
        starts_.append(b.starts.data(), b.starts.size());
        if (ends_kept_) ends_.append(b.ends.data(), b.ends.size());
        ids_.append(b.ids.data(), b.ids.size());
    }

    bool rows_wanted_, ends_wanted_, ends_kept_;
    char_offsets* chars_;
    acmatch::detail::in_order<found_buffers> join_;
    growing_array<int64_t> rows_, starts_, ends_;
    growing_array<int32_t> ids_;
};

}  // namespace acmatch::python
