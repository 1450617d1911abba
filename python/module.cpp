// The Python module acmatch: Automaton(patterns) builds the compact
// automaton straight from the patterns (with its table when that is small,
// and its prefilter), saves and loads it as bytes (and so pickles), and
// walks texts with the GIL released, on every core the process may use for
// long texts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <new>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/in_order.hpp>
#include <acmatch/detail/mapped_buffer.hpp>
#include <acmatch/detail/sources.hpp>
#include <acmatch/detail/walk.hpp>

namespace py = pybind11;

namespace {

using acmatch::build_options;
using acmatch::trie;
using acmatch::detail::build_direct;
using acmatch::detail::compact_automaton;
using acmatch::detail::load_bytes_in_place;
using acmatch::detail::mapped_buffer;
using acmatch::detail::save_bytes;
using acmatch::detail::saved_size;
using acmatch::detail::text_source;

// The bytes of a text or pattern, held for as long as they are read: a str
// (its UTF-8 bytes: an ASCII str's own, read in place; any other's, which
// the str makes once and keeps), or any object with the buffer protocol.
// A str beyond ASCII counts offsets in characters (chars()).
// A str's bytes, as the walks read them: an ASCII str's own, in place, or
// its UTF-8 (which the str makes once and keeps), whose offsets count
// characters (`chars` set to its length). `what` names it in errors.
std::string_view str_bytes(PyObject* text, const std::string& what, std::optional<std::size_t>& chars) {
    if (PyUnicode_READY(text) != 0) throw py::error_already_set();
    if (PyUnicode_IS_ASCII(text) != 0) {
        return {static_cast<const char*>(PyUnicode_DATA(text)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))};
    }
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {  // a lone surrogate has no UTF-8
        PyErr_Clear();
        throw py::value_error(what + " is a str that UTF-8 cannot encode (a lone surrogate); pass bytes");
    }
    chars = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    return {utf8, static_cast<std::size_t>(size)};
}

std::string type_name(const py::handle& object) {
    return std::string(py::str(py::type::handle_of(object).attr("__name__")));
}

// The bytes an object with the buffer protocol lends through `buffer`
// (released by the caller), or the error that names it as `what`.
std::string_view buffer_bytes(PyObject* object, const std::string& what, Py_buffer& buffer) {
    if (PyObject_CheckBuffer(object) == 0) {
        throw py::type_error(what + " must be str, bytes or an object with the buffer protocol, not " +
                             type_name(object));
    }
    if (PyObject_GetBuffer(object, &buffer, PyBUF_SIMPLE) != 0) {
        // A released memoryview or a closed mmap says so itself (ValueError);
        // a strided view lends no simple view of its bytes (BufferError).
        if (PyErr_ExceptionMatches(PyExc_BufferError) == 0) throw py::error_already_set();
        PyErr_Clear();
        throw py::value_error(what + " is a " + type_name(object) +
                              " that is not one contiguous run of bytes; pass a contiguous copy, such as bytes(" +
                              what + ")");
    }
    return {static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len)};
}

// The bytes of a text or pattern, held for as long as they are read: a str
// (str_bytes), or any object with the buffer protocol. A str beyond ASCII
// counts offsets in characters (in_chars()).
class text_view {
public:
    text_view(const py::handle& object, const char* what) {
        if (PyUnicode_Check(object.ptr()) != 0) {
            bytes_ = str_bytes(object.ptr(), what, chars_);
            return;
        }
        bytes_ = buffer_bytes(object.ptr(), what, buffer_);
        held_ = true;
    }
    ~text_view() {
        if (held_) PyBuffer_Release(&buffer_);
    }
    text_view(const text_view&) = delete;
    text_view& operator=(const text_view&) = delete;

    std::string_view bytes() const { return bytes_; }
    // Whether offsets count characters (a str beyond ASCII), and how many.
    bool in_chars() const { return chars_.has_value(); }
    std::size_t length() const { return chars_.value_or(bytes_.size()); }


private:
    Py_buffer buffer_{};                // the exported buffer, when held_
    bool held_ = false;                 // a buffer must be released
    std::string_view bytes_;            // what is read
    std::optional<std::size_t> chars_;  // a str beyond ASCII: its length
};

// The texts of find_in_texts: every item of a sequence (a list or a tuple,
// or anything iterable, made a list first), each read as text_view reads
// one and held while the walks read it.
class text_list {
public:
    explicit text_list(const py::handle& texts) {
        items_ = py::reinterpret_steal<py::object>(PySequence_Fast(
            texts.ptr(), "texts must be a list, tuple, NumPy array or pandas Series of str or bytes"));
        if (!items_) throw py::error_already_set();
        const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items_.ptr()));
        PyObject** const items = PySequence_Fast_ITEMS(items_.ptr());
        bytes_.reserve(n);
        in_chars_.reserve(n);
        for (std::size_t row = 0; row < n; ++row) {
            PyObject* const t = items[row];
            std::optional<std::size_t> chars;
            if (PyUnicode_Check(t) != 0) {
                bytes_.push_back(str_bytes(t, "text " + std::to_string(row), chars));
            } else if (PyBytes_Check(t) != 0) {
                bytes_.emplace_back(PyBytes_AS_STRING(t), static_cast<std::size_t>(PyBytes_GET_SIZE(t)));
            } else if (const std::string missing = missing_value(t); !missing.empty()) {
                throw py::type_error("text " + std::to_string(row) + " is " + missing +
                                     ", not str or bytes; fill in missing texts first, as with series.fillna('')");
            } else {
                bytes_.push_back(buffer_bytes(t, "text " + std::to_string(row), buffers_.emplace_back()));
                held_.push_back(&buffers_.back());
            }
            in_chars_.push_back(chars ? 1 : 0);
        }
    }
    ~text_list() {
        for (Py_buffer* b : held_) PyBuffer_Release(b);
    }
    text_list(const text_list&) = delete;
    text_list& operator=(const text_list&) = delete;

    std::span<const std::string_view> bytes() const { return bytes_; }
    std::span<const uint8_t> in_chars() const { return in_chars_; }  // by row: 1 where offsets count characters

private:
    // What a missing value in a column is (None, a float NaN, pandas.NA),
    // or nothing for any other value.
    static std::string missing_value(PyObject* t) {
        if (t == Py_None) return "None";
        if (PyFloat_Check(t) != 0) return "a float (" + std::string(py::repr(t)) + ")";
        if (type_name(t) == "NAType") return "pandas.NA";
        return {};
    }

    py::object items_;                    // the list, holding every text
    std::deque<Py_buffer> buffers_;       // lent by texts with the buffer protocol
    std::vector<Py_buffer*> held_;        // those to release
    std::vector<std::string_view> bytes_;
    std::vector<uint8_t> in_chars_;
};

// Byte and character offsets of UTF-8 text. A byte starts a character
// unless it is a continuation byte (10xxxxxx).
bool starts_char(std::string_view utf8, std::size_t at) {
    return at >= utf8.size() || (static_cast<unsigned char>(utf8[at]) & 0xC0U) != 0x80U;
}
std::size_t chars_in(std::string_view utf8, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) n += starts_char(utf8, i) ? 1 : 0;
    return n;
}
// The byte offset of character `index` (at most the text's length).
std::size_t byte_of_char(std::string_view utf8, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < utf8.size(); ++at) {
        if (starts_char(utf8, at) && seen++ == index) return at;
    }
    return at;
}

// The bytes of each pattern, held while the automaton is built: str and
// bytes are read in place (they cannot change), bytearray is copied.
class pattern_list {
public:
    explicit pattern_list(const py::iterable& patterns) {
        for (const py::handle p : patterns) {
            const std::size_t index = views_.size();
            if (PyUnicode_Check(p.ptr()) != 0) {
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(p.ptr(), &size);
                if (utf8 == nullptr) throw py::error_already_set();
                views_.emplace_back(utf8, static_cast<std::size_t>(size));
            } else if (PyBytes_Check(p.ptr()) != 0) {
                views_.emplace_back(PyBytes_AS_STRING(p.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(p.ptr())));
            } else if (PyByteArray_Check(p.ptr()) != 0) {
                copies_.emplace_back(PyByteArray_AS_STRING(p.ptr()), static_cast<std::size_t>(PyByteArray_GET_SIZE(p.ptr())));
                views_.emplace_back(copies_.back());
            } else {
                throw py::type_error("pattern " + std::to_string(index) + " must be str or bytes, not " +
                                     type_name(p));
            }
            held_.push_back(py::reinterpret_borrow<py::object>(p));
        }
    }

    const std::vector<std::string_view>& views() const { return views_; }
    // The patterns as given.
    py::tuple given() const {
        py::tuple t(held_.size());
        for (std::size_t i = 0; i < held_.size(); ++i) t[i] = held_[i];
        return t;
    }

private:
    std::vector<py::object> held_;         // every pattern object, alive while views_ reads it
    std::deque<std::string> copies_;       // the bytearrays' bytes
    std::vector<std::string_view> views_;  // by id: the pattern's bytes
};

// Python owns the saved bytes an automaton reads in place; they are let go
// with the GIL held.
std::shared_ptr<const void> hold(const py::object& bytes) {
    return {new py::object(bytes), [](const py::object* o) {
                const py::gil_scoped_acquire locked;
                delete o;
            }};
}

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

    std::size_t size() const { return bytes_.size() / sizeof(element); }
    const element* data() const { return reinterpret_cast<const element*>(bytes_.data()); }
    element* data() { return reinterpret_cast<element*>(bytes_.data()); }

    // Room for `n` more elements at the end, to be written there and then
    // counted in by added(n); cut(size) drops those past `size`.
    element* room_for(std::size_t n) {
        if (bytes_.capacity() == 0) bytes_ = mapped_buffer(region_cache::take());
        return reinterpret_cast<element*>(bytes_.room_for(n * sizeof(element)));
    }
    void added(std::size_t n) { bytes_.added(n * sizeof(element)); }
    void cut(std::size_t size) { bytes_.cut(size * sizeof(element)); }

    // A NumPy array of what it holds; it is left empty. With `trim` false a
    // large one keeps all its room (for results let go at once, whose
    // region the next walk then takes whole).
    py::array_t<element> to_numpy(bool trim = true) {
        const std::size_t n = size();
        if (n * sizeof(element) <= copied_bytes) {
            py::array_t<element> exact(static_cast<py::ssize_t>(n));
            if (n > 0) std::memcpy(exact.mutable_data(), bytes_.data(), n * sizeof(element));
            bytes_.cut(0);
            return exact;
        }
        if (trim) bytes_.trim();
        auto* const owned = new region_cache::region(bytes_.release());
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

    mapped_buffer bytes_;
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

    void put(std::string_view head, uint64_t start, int32_t id) {
        put_line(head, start, 12, [id](char* at) {  // ' ' and up to 11 digits
            *at++ = ' ';
            return std::to_chars(at, at + 11, id).ptr;
        });
    }

    // "PREFIX START:PATTERN\n", as the program's file mode writes them.
    void put(std::string_view head, uint64_t start, std::string_view pattern) {
        put_line(head, start, 1 + pattern.size(), [pattern](char* at) {
            *at++ = ':';
            if (!pattern.empty()) std::memcpy(at, pattern.data(), pattern.size());
            return at + pattern.size();
        });
    }

    std::size_t size() const { return lines_.size(); }
    void cut(std::size_t size) { lines_.cut(size); }  // drops the lines past `size` bytes
    py::array_t<uint8_t> to_numpy() { return lines_.to_numpy(false); }

private:
    // PREFIX, START, what tail(at) writes (at most `tail_room` bytes; it
    // returns the end of them), and the line end.
    template <class tail_fn>
    void put_line(std::string_view head, uint64_t start, std::size_t tail_room, tail_fn&& tail) {
        char* const begin = reinterpret_cast<char*>(lines_.room_for(head.size() + 20 + tail_room + 1));
        char* at = begin;
        std::memcpy(at, head.data(), head.size());
        at = tail(std::to_chars(at + head.size(), at + head.size() + 20, start).ptr);
        *at++ = '\n';
        lines_.added(static_cast<std::size_t>(at - begin));
    }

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
            int64_t end = start + lengths_[static_cast<std::size_t>(b.ids[i])];
            if (in_chars(row, start, end)) move(b, i, kept++, start, end);
        }
        b.ids.resize(kept);
        b.starts.resize(kept);
        if (!b.rows.empty()) b.rows.resize(kept);
        if (!b.ends.empty()) b.ends.resize(kept);
    }

    // The character offset of the last end converted (0 for none).
    std::size_t last_chars() const { return chars_; }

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
// stretch. Rows and ends are kept where asked for.
class ordered_arrays {
public:
    ordered_arrays(bool rows, bool ends, char_offsets* chars = nullptr) : rows_wanted_(rows), ends_wanted_(ends), chars_(chars) {}

    bool ends_wanted() const { return ends_wanted_; }

    found_buffers take() { return join_.take(); }

    void done(std::size_t stretch, found_buffers&& found) {
        const auto out = [this](found_buffers& b) {
            if (chars_ != nullptr) chars_->convert(b);
            if (rows_wanted_) rows_.append(b.rows.data(), b.rows.size());
            starts_.append(b.starts.data(), b.starts.size());
            if (ends_wanted_) ends_.append(b.ends.data(), b.ends.size());
            ids_.append(b.ids.data(), b.ids.size());
        };
        join_.put(stretch, std::move(found), out);
        join_.finish(stretch, out);
    }

    // What is gathered, in order, before it goes to NumPy.
    std::size_t size() const { return ids_.size(); }
    const int64_t* starts() const { return starts_.data(); }
    const int32_t* ids() const { return ids_.data(); }

    // The byte offset of the last one's end (0 for none).
    std::size_t last_end(std::span<const uint32_t> lengths) const {
        if (size() == 0) return 0;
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
    bool rows_wanted_, ends_wanted_;
    char_offsets* chars_;
    acmatch::detail::in_order<found_buffers> join_;
    growing_array<int64_t> rows_, starts_, ends_;
    growing_array<int32_t> ids_;
};

// A value given for an offset: an int or anything with __index__ (NumPy's
// integers); None only where `none_means` is given. Returns false when it is
// out of any offset's range (negative, or past 2^63 - 1): outside the text.
bool offset_of(const py::handle& value, const char* name, std::optional<int64_t> none_means, int64_t& offset) {
    if (value.is_none() && none_means) {
        offset = *none_means;
        return true;
    }
    if (PyBool_Check(value.ptr()) != 0 || PyIndex_Check(value.ptr()) == 0) {
        throw py::type_error(std::string(name) + " must be an int" + (none_means ? " or None" : "") + ", not " +
                             type_name(value));
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) throw py::error_already_set();
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
    offset = overflow != 0 ? (overflow > 0 ? INT64_MAX : INT64_MIN) : static_cast<int64_t>(v);
    return overflow == 0;
}

// [start, end) of something of `size` bytes (a "text" or a "file"), end None
// meaning its end; outside it, or an end before the start, is ValueError
// naming the value as given.
std::pair<uint64_t, uint64_t> range_of(const char* what, uint64_t size, const py::handle& start, const py::handle& end) {
    int64_t from = 0, to = 0;
    const bool from_fits = offset_of(start, "start", std::nullopt, from);
    const bool to_fits = offset_of(end, "end", static_cast<int64_t>(size), to);
    const std::string n = std::to_string(size);
    if (!from_fits || from < 0 || static_cast<uint64_t>(from) > size) {
        throw py::value_error("start " + std::string(py::str(start)) + " is outside the " + what + ", which has " + n +
                              " bytes; it must be from 0 to " + n);
    }
    if (!to_fits || to < from || static_cast<uint64_t>(to) > size) {
        throw py::value_error("end " + std::string(py::str(end)) + " is outside the " + what + " or before start " +
                              std::to_string(from) + "; it must be from " + std::to_string(from) + " to " + n);
    }
    return {static_cast<uint64_t>(from), static_cast<uint64_t>(to)};
}

// The range of `v` that start and end give (in characters for a str
// beyond ASCII), as the byte range the walk reads.
text_source range_in(const text_view& v, const py::handle& start, const py::handle& end) {
    auto [from, to] = range_of("text", v.length(), start, end);
    if (v.in_chars()) {
        const std::size_t to_byte = byte_of_char(v.bytes(), to);
        from = from == to ? to_byte : byte_of_char(v.bytes(), from);
        to = to_byte;
    }
    return text_source::memory(v.bytes()).range(from, to);
}

// The match kind a Python caller names.
acmatch::match_kind kind_named(const py::handle& name) {
    if (PyUnicode_Check(name.ptr()) == 0) {
        throw py::type_error("match_kind must be a str, not " + type_name(name));
    }
    const auto kind = name.cast<std::string>();
    if (kind == "overlapping") return acmatch::match_kind::overlapping;
    if (kind == "leftmost_longest") return acmatch::match_kind::leftmost_longest;
    throw py::value_error("match_kind " + std::string(py::repr(name)) +
                          " is none of 'overlapping' and 'leftmost_longest'");
}

// At most the cores this process may use: more threads only wait their turn.
unsigned threads_of(unsigned threads) { return std::min(threads, acmatch::detail::usable_cores()); }

// An open file as find_in_file reads it: the bytes [from, to) of a file
// whose size can be trusted, or the whole of one read to its end.
struct file_range {
    int fd = -1;
    bool whole_stream = false;  // read in order to its end; from and to unused
    uint64_t size = 0;          // what the file says it holds
    uint64_t from = 0, to = 0;
    std::size_t piece = 0;      // bytes read at a time

    file_range(int file, const py::handle& start, const py::handle& end, const py::handle& piece_bytes) : fd(file) {
        whole_stream = !acmatch::detail::has_trusted_size(fd, size);
        if (!piece_bytes.is_none()) {
            int64_t p = 0;
            if (!offset_of(piece_bytes, "piece_bytes", std::nullopt, p) || p < 1) {
                throw py::value_error("piece_bytes " + std::string(py::str(piece_bytes)) + " must be at least 1");
            }
            piece = static_cast<std::size_t>(p);
        }
        if (whole_stream && end.is_none()) {
            // A pipe, a FIFO or a /proc file says nothing true of its size:
            // it is read to its end, from its start.
            int64_t s = 0;
            if (!offset_of(start, "start", std::nullopt, s) || s != 0) {
                throw py::value_error("start " + std::string(py::str(start)) +
                                      " needs a file whose size is known; this one (a pipe, a FIFO, or a file that "
                                      "says it holds 0 bytes) is read from 0 to its end");
            }
            return;
        }
        whole_stream = false;  // a range given: measured against the size the file says
        std::tie(from, to) = range_of("file", size, start, end);
    }

    // A block planned beforehand (acmatch.dask): [from, to), or the whole
    // file read to its end when `to` is none. A file now shorter than `to`
    // has shrunk since.
    file_range(int file, uint64_t start, std::optional<uint64_t> end) : fd(file), from(start), to(end.value_or(0)) {
        whole_stream = !acmatch::detail::has_trusted_size(fd, size) && !end;
        if (end && size < *end) throw acmatch::detail::file_shrank{};
    }

    // What the walk reads.
    text_source source() const {
        text_source s = whole_stream ? text_source::pipe(fd) : text_source::file(fd, size).range(from, to);
        s.piece = piece;
        return s;
    }
};

// One block of a batch of acmatch.dask's command line: the line prefix and
// the path (views into the caller's bytes objects), and its range.
struct planned_block {
    std::string_view prefix;
    const char* path = nullptr;  // NUL-terminated
    uint64_t start = 0;
    std::optional<uint64_t> end;
};

// An open file descriptor, closed with it.
class open_file {
public:
    explicit open_file(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category());
    }
    ~open_file() { ::close(fd_); }
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The reason a read failed, as the program words it: lower-case.
std::string reason_of(const std::exception& e) {
    std::string reason = e.what();
    if (const auto* failed = dynamic_cast<const std::system_error*>(&e)) reason = failed->code().message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// The addresses of the automata alive. An Automaton made by __new__ alone
// (or by a pickle that never set its state) has memory pybind11 never
// constructed: its address is not among them, and its methods refuse it.
class live_automata {
public:
    static void add(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        addresses().insert(a);
    }
    static void remove(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        addresses().erase(a);
    }
    static bool contains(const void* a) {
        const std::lock_guard<std::mutex> hold(lock());
        return addresses().count(a) > 0;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::unordered_set<const void*>& addresses() {
        static std::unordered_set<const void*> alive;
        return alive;
    }
};

class automaton {
public:
    automaton(const py::iterable& patterns, bool ascii_case_insensitive, bool whole_words, const py::handle& kind) {
        const build_options options{.ascii_case_insensitive = ascii_case_insensitive,
                                    .whole_words = whole_words,
                                    .kind = kind_named(kind)};
        const pattern_list list(patterns);
        {
            const py::gil_scoped_release unlocked;
            copy_ = std::make_unique<compact_automaton>(build_direct(list.views(), options));
        }
        patterns_ = list.given();
        given_ = true;
        live_automata::add(this);
    }
    automaton(automaton&& other) noexcept
        : copy_(std::move(other.copy_)), patterns_(std::move(other.patterns_)), given_(other.given_),
          pattern_bytes_(std::move(other.pattern_bytes_)) {
        live_automata::add(this);
    }
    automaton& operator=(automaton&&) = delete;
    automaton(const automaton&) = delete;
    automaton& operator=(const automaton&) = delete;
    ~automaton() { live_automata::remove(this); }

    // The automaton saved in `data`, read in place: bytes cannot change.
    static automaton from_bytes(const py::bytes& data) {
        const std::string_view bytes(PyBytes_AS_STRING(data.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
        return automaton(load_bytes_in_place(bytes, hold(data)));
    }

    // What pickling keeps: the saved bytes and the patterns as given (an
    // automaton loaded from bytes alone has only its own spelling of them,
    // which from_bytes gives again: the bytes alone are kept).
    py::object state() const {
        if (!given_) return to_bytes();
        return py::make_tuple(to_bytes(), patterns_);
    }

    // The automaton pickled as state() keeps it (or as bytes alone). The
    // patterns must be str or bytes of the lengths the automaton's are.
    static automaton from_state(const py::object& state) {
        if (PyBytes_Check(state.ptr()) != 0) return from_bytes(py::reinterpret_borrow<py::bytes>(state));
        if (!py::isinstance<py::tuple>(state) || py::len(state) != 2 || !py::isinstance<py::bytes>(state[py::int_(0)]) ||
            !py::isinstance<py::tuple>(state[py::int_(1)])) {
            throw py::value_error("an Automaton's pickled state is its saved bytes, or they and a tuple of its patterns");
        }
        automaton a = from_bytes(state[py::int_(0)]);
        const auto patterns = py::reinterpret_borrow<py::tuple>(state[py::int_(1)]);
        const std::vector<uint32_t>& lengths = a.copy_->pattern_lengths();
        bool fits = patterns.size() == lengths.size();
        for (std::size_t i = 0; fits && i < patterns.size(); ++i) {
            const pattern_list one(py::make_tuple(patterns[i]));
            fits = one.views()[0].size() == lengths[i];
        }
        if (!fits) throw py::value_error("the pickled patterns do not fit the pickled automaton");
        a.patterns_ = patterns;
        a.given_ = true;
        return a;
    }

    // The patterns as given (a tuple), or those an automaton loaded from
    // bytes spells (bytes: in lower case when folding case).
    py::tuple patterns() const {
        if (!patterns_) {
            py::tuple spelled(copy_->pattern_count());
            const std::vector<std::string> bytes = copy_->pattern_bytes();
            for (std::size_t i = 0; i < bytes.size(); ++i) spelled[i] = py::bytes(bytes[i]);
            patterns_ = spelled;
        }
        return patterns_;
    }

    // Each pattern's bytes, as patterns() gives them, for lines; made once.
    const std::vector<std::string>& pattern_bytes() const {
        if (!pattern_bytes_) {
            const pattern_list list(patterns());
            pattern_bytes_.emplace(list.views().begin(), list.views().end());
        }
        return *pattern_bytes_;
    }

    py::bytes to_bytes() const {
        const std::size_t size = saved_size(*copy_);
        auto out = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
        if (!out) throw py::error_already_set();
        // Fresh memory: huge pages fault far fewer times as it fills.
        acmatch::detail::advise_huge_pages(PyBytes_AS_STRING(out.ptr()), size);
        save_bytes(*copy_, {PyBytes_AS_STRING(out.ptr()), size});
        return out;
    }

    std::size_t size() const { return copy_->pattern_count(); }
    std::size_t max_depth() const { return copy_->max_depth(); }
    bool ascii_case_insensitive() const { return copy_->ascii_case_insensitive(); }
    bool whole_words() const { return copy_->whole_words(); }
    const char* match_kind() const { return copy_->leftmost_longest() ? "leftmost_longest" : "overlapping"; }
    // int32, as ids are: lengths[ids] adds to int64 starts without a cast.
    py::array_t<int32_t> pattern_lengths() const {
        const std::vector<uint32_t>& lengths = copy_->pattern_lengths();
        py::array_t<int32_t> out(static_cast<py::ssize_t>(lengths.size()));
        int32_t* const at = out.mutable_data();
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] > INT32_MAX) {
                throw py::value_error("pattern " + std::to_string(i) + " is longer than 2^31 - 1 bytes");
            }
            at[i] = static_cast<int32_t>(lengths[i]);
        }
        return out;
    }

    py::list find_all(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const {
        const text_view v(text, "text");
        const text_source source = range_in(v, start, end);
        one_text chars(*copy_, v);
        ordered_arrays found(false, false, &chars.offsets);
        {
            const py::gil_scoped_release unlocked;
            gather(source, threads, found);
        }
        return as_list(found);
    }

    std::size_t count(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const {
        const text_view v(text, "text");
        const text_source source = range_in(v, start, end);
        const py::gil_scoped_release unlocked;
        if (!v.in_chars()) return acmatch::detail::count(*copy_, source, threads_of(threads));
        std::atomic<std::size_t> total{0};
        const std::string_view utf8 = v.bytes();
        walk(source, threads, [&](std::size_t, auto&& walk_stretch) {
            std::size_t n = 0;
            walk_stretch([&](uint64_t s, uint64_t e, int32_t) {
                // Only whole characters, as find_arrays gives them.
                n += starts_char(utf8, s) && starts_char(utf8, e) ? 1 : 0;
            });
            total += n;
        });
        return total;
    }

    // The occurrences as NumPy arrays: starts (int64), with `ends` ends
    // (int64), and ids (int32).
    py::tuple find_arrays(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                          bool ends) const {
        const py::tuple found = find_range(text, start, end, threads, ends);
        return found[py::slice(0, static_cast<py::ssize_t>(found.size()) - 1, 1)];
    }

    // find_arrays' arrays and where a walk of the rest of the text goes on
    // from (in the text's offsets): the range's end, or for leftmost-longest
    // the last occurrence's end if that is further on (finditer).
    py::tuple find_range(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                         bool ends = false) const {
        const text_view v(text, "text");
        const text_source source = range_in(v, start, end);
        one_text chars(*copy_, v);
        ordered_arrays found(false, ends, &chars.offsets);
        std::size_t resume = 0;
        {
            const py::gil_scoped_release unlocked;
            gather(source, threads, found);
            const std::size_t last = v.in_chars() ? chars.offsets.last_chars() : found.last_end(copy_->pattern_lengths());
            const std::size_t to = v.in_chars() ? chars_in(v.bytes(), 0, source.to) : source.to;
            resume = copy_->leftmost_longest() ? std::max(to, last) : to;
        }
        py::list arrays(found.to_numpy());
        arrays.append(resume);
        return py::tuple(arrays);
    }

    // find_arrays over the bytes of the open file `fd`, read a piece at a time.
    py::tuple find_in_file(int fd, const py::handle& start, const py::handle& end, const py::handle& piece_bytes,
                           unsigned threads, bool ends) const {
        const file_range file(fd, start, end, piece_bytes);
        return arrays_of(file.source(), threads, ends);
    }

    // find_arrays over a block planned beforehand (acmatch.dask): bytes
    // [start, end) of the file at `path`, or all of it when `end` is none,
    // on this thread; a file now shorter than `end` has shrunk.
    py::tuple find_in_block(const py::bytes& path, uint64_t start, std::optional<uint64_t> end, bool ends) const {
        const open_file f(PyBytes_AS_STRING(path.ptr()));
        const file_range file(f.fd(), start, end);
        return arrays_of(file.source(), 1, ends);
    }

    // Every occurrence in each text of `texts` (a sequence of str or bytes,
    // each walked on its own) as NumPy arrays: rows (int64, the text's
    // index), starts (int64, offsets in the text: characters for a str
    // beyond ASCII), with `ends` ends (int64), and ids (int32); by row, then
    // as find_arrays orders one text's.
    py::tuple find_in_texts(const py::handle& texts, unsigned threads, bool ends) const {
        const text_list list(texts);
        char_offsets chars(copy_->pattern_lengths(), list.bytes(), list.in_chars());
        ordered_arrays found(true, ends, &chars);
        {
            const py::gil_scoped_release unlocked;
            acmatch::detail::walk_texts(
                *copy_, list.bytes(),
                [&](std::size_t i, auto&& walk_part) {
                    found_buffers mine = found.take();
                    walk_part([&mine, ends](std::size_t row, uint64_t start, uint64_t end, int32_t id) {
                        mine.rows.push_back(static_cast<int64_t>(row));
                        mine.starts.push_back(static_cast<int64_t>(start));
                        if (ends) mine.ends.push_back(static_cast<int64_t>(end));
                        mine.ids.push_back(id);
                    });
                    found.done(i, std::move(mine));
                },
                threads_of(threads));
        }
        return found.to_numpy();
    }

    // "PREFIX START ID\n" (with `with_patterns`, "PREFIX START:PATTERN\n")
    // for every occurrence in each block of `blocks`
    // ((prefix, path, start, end) with end None for a file read whole), in
    // order, on this thread, with the GIL released: the lines of the Dask
    // command line, made without a Python object per line. Once the lines
    // pass `limit` bytes the walk stops at the next end offset, so that every
    // occurrence up to there is in (a file read whole is never stopped).
    // Returns (lines, the blocks finished, None or the offset where the
    // next block stopped, [(block, reason)] for those that failed).
    py::tuple lines_in_files(const py::sequence& blocks, std::size_t limit, bool with_patterns) const {
        const std::vector<std::string>* const patterns = with_patterns ? &pattern_bytes() : nullptr;
        std::vector<planned_block> planned;
        for (const py::handle b : blocks) {
            const auto block = py::reinterpret_borrow<py::tuple>(b);
            const auto prefix = py::reinterpret_borrow<py::bytes>(block[0]);
            const auto path = py::reinterpret_borrow<py::bytes>(block[1]);
            planned.push_back({{PyBytes_AS_STRING(prefix.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(prefix.ptr()))},
                               PyBytes_AS_STRING(path.ptr()), block[2].cast<uint64_t>(),
                               block[3].is_none() ? std::nullopt : std::optional<uint64_t>(block[3].cast<uint64_t>())});
        }
        line_buffer out(limit);
        std::vector<std::pair<std::size_t, std::string>> failed;
        std::size_t done = 0;
        std::optional<uint64_t> stopped;
        {
            const py::gil_scoped_release unlocked;
            for (; done < planned.size() && out.size() < limit; ++done) {
                const std::size_t kept = out.size();
                try {
                    stopped = lines_of_block(planned[done], out, limit, patterns);
                } catch (const std::runtime_error& e) {  // std::system_error or file_shrank
                    failed.emplace_back(done, reason_of(e));
                    out.cut(kept);
                }
                if (stopped) break;
            }
        }
        py::list errors;
        for (const auto& [block, reason] : failed) errors.append(py::make_tuple(block, reason));
        return py::make_tuple(out.to_numpy(), done,
                              stopped ? py::cast(*stopped) : py::object(py::none()), errors);
    }

private:
    // The lines of one planned block into `out`; the offset where they
    // stopped, once past `limit` bytes, or none when the block is done.
    // Stops only past an offset beyond the block's start, so the next call
    // goes further.
    std::optional<uint64_t> lines_of_block(const planned_block& block, line_buffer& out, std::size_t limit,
                                           const std::vector<std::string>* patterns) const {
        const open_file f(block.path);
        const file_range file(f.fd(), block.start, block.end);
        struct enough {};
        uint64_t last = file.from;  // every occurrence ending at or before it is in `out`
        try {
            walk(file.source(), 1, [&](std::size_t, auto&& walk_stretch) {
                walk_stretch([&](uint64_t start, uint64_t e, int32_t id) {
                    if (e != last && last > file.from && out.size() >= limit && !file.whole_stream) throw enough{};
                    last = e;
                    if (patterns != nullptr) {
                        out.put(block.prefix, start, (*patterns)[static_cast<std::size_t>(id)]);
                    } else {
                        out.put(block.prefix, start, id);
                    }
                });
            });
        } catch (const enough&) {
            return last;
        }
        return std::nullopt;
    }

    // The library's walk of `source` on up to `threads` threads (0: every
    // core); visit(i, walk_stretch) as it says.
    template <class visit_fn>
    void walk(const text_source& source, unsigned threads, visit_fn&& visit) const {
        acmatch::detail::walk(*copy_, source, visit, threads_of(threads));
    }

    // Every occurrence of `source` into `found`: each stretch's occurrences
    // go into buffers of its own while the threads walk, then are copied
    // once, in stretch order, into the arrays handed to Python.
    void gather(const text_source& source, unsigned threads, ordered_arrays& found) const {
        const bool ends = found.ends_wanted();
        walk(source, threads, [&](std::size_t i, auto&& walk_stretch) {
            found_buffers mine = found.take();
            walk_stretch([&mine, ends](uint64_t start, uint64_t end, int32_t id) {
                mine.starts.push_back(static_cast<int64_t>(start));
                if (ends) mine.ends.push_back(static_cast<int64_t>(end));
                mine.ids.push_back(id);
            });
            found.done(i, std::move(mine));
        });
    }

    py::tuple arrays_of(const text_source& source, unsigned threads, bool ends) const {
        ordered_arrays found(false, ends);
        {
            const py::gil_scoped_release unlocked;
            gather(source, threads, found);
        }
        return found.to_numpy();
    }

    // The occurrences as a list of (start, id) tuples. The collector is off
    // while the tuples are made (each new tuple would count towards a
    // collection that can find nothing to free), and each id's int is made
    // once and shared.
    py::list as_list(const ordered_arrays& found) const {
        const std::size_t total = found.size();
        // PyList_New, not py::list(total): a failure is then MemoryError.
        auto result = py::reinterpret_steal<py::list>(PyList_New(static_cast<Py_ssize_t>(total)));
        if (!result) throw py::error_already_set();
        std::vector<py::object> ids(copy_->pattern_count());
        const int collecting = PyGC_Disable();
        try {
            for (std::size_t at = 0; at < total; ++at) {
                const int32_t id = found.ids()[at];
                py::object& id_object = ids[static_cast<std::size_t>(id)];
                if (!id_object) id_object = py::int_(id);
                PyObject* const pair = PyTuple_New(2);
                PyObject* const start_object = PyLong_FromLongLong(found.starts()[at]);
                if (pair == nullptr || start_object == nullptr) throw py::error_already_set();
                PyTuple_SET_ITEM(pair, 0, start_object);
                PyTuple_SET_ITEM(pair, 1, id_object.inc_ref().ptr());
                PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(at), pair);
            }
        } catch (...) {
            if (collecting != 0) PyGC_Enable();
            throw;
        }
        if (collecting != 0) PyGC_Enable();
        return result;
    }

    explicit automaton(compact_automaton&& a) : copy_(std::make_unique<compact_automaton>(std::move(a))) {
        live_automata::add(this);
    }

public:
    // The saved bytes of the automaton of `patterns` made the program's way
    // (a trie, its links, then the compact copy), for the tests and the
    // benchmarks to hold against the direct builder's.
    static py::bytes saved_through_trie(const py::iterable& patterns) {
        const pattern_list list(patterns);
        trie t;
        for (const std::string_view p : list.views()) t.insert(p);
        t.create_automaton();
        return automaton(compact_automaton(t)).to_bytes();
    }

private:
    std::unique_ptr<compact_automaton> copy_;   // the automaton the walks use
    // The patterns as given, or (made on first use, with the GIL held) as
    // the automaton spells them; given_ when they are the caller's.
    mutable py::tuple patterns_ = py::reinterpret_steal<py::tuple>(py::handle());
    bool given_ = false;
    mutable std::optional<std::vector<std::string>> pattern_bytes_;
};

}  // namespace

// The automaton behind `self`, or TypeError for one never built.
const automaton& built(const automaton* self) {
    if (!live_automata::contains(self)) {
        throw py::type_error("this Automaton was never built; make one with Automaton(patterns) or Automaton.from_bytes(data)");
    }
    return *self;
}
bool is_built(const automaton* self) { return live_automata::contains(self); }

// A method that walks text[start:end] on up to `threads` threads, called on
// the automaton behind `self`: find_all and count.
template <auto method>
auto walking() {
    return [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
              unsigned threads) { return (built(self).*method)(text, start, end, threads); };
}

PYBIND11_MODULE(_acmatch, m) {
    // The C++ runtime's per-thread data (for exceptions) and this module's
    // are made on a thread's first use, with malloc. Made now, a first
    // std::bad_alloc thrown when memory is gone can still be thrown (and
    // becomes MemoryError) instead of aborting the process.
    acmatch::detail::prepare_thread();
    m.doc() = "The compiled part of the acmatch package; use acmatch.Automaton.";
    // A file that fails while it is read is OSError, of the kind its errno
    // names (as open() raises them), or plain for one that shrank.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const acmatch::detail::file_shrank& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        } catch (const std::system_error& e) {
            errno = e.code().value();
            PyErr_SetFromErrno(PyExc_OSError);
        }
    });
    m.attr("__version__") = ACMATCH_VERSION;  // the one version, set in project()
    m.def("_kept_result_bytes", &region_cache::kept_bytes);
    m.def("_is_built", &is_built, py::arg("automaton"));
    m.def("_saved_through_trie", &automaton::saved_through_trie, py::arg("patterns"));
    py::class_<automaton>(m, "Automaton")
        .def(py::init<const py::iterable&, bool, bool, const py::handle&>(), py::arg("patterns"),
             py::arg("ascii_case_insensitive") = false, py::arg("whole_words") = false,
             py::arg("match_kind") = "overlapping")
        .def(py::pickle([](const automaton* self) { return built(self).state(); },
                        [](const py::object& state) { return automaton::from_state(state); }))
        .def("to_bytes", [](const automaton* self) { return built(self).to_bytes(); })
        .def("__len__", [](const automaton* self) { return built(self).size(); })
        .def_property_readonly("max_depth", [](const automaton* self) { return built(self).max_depth(); })
        .def_property_readonly("ascii_case_insensitive",
                               [](const automaton* self) { return built(self).ascii_case_insensitive(); })
        .def_property_readonly("whole_words", [](const automaton* self) { return built(self).whole_words(); })
        .def_property_readonly("match_kind", [](const automaton* self) { return built(self).match_kind(); })
        .def_property_readonly("pattern_lengths", [](const automaton* self) { return built(self).pattern_lengths(); })
        .def("find_all", walking<&automaton::find_all>(), py::arg("text"), py::arg("start") = 0,
             py::arg("end") = py::none(), py::arg("threads") = 0)
        .def("count", walking<&automaton::count>(), py::arg("text"), py::arg("start") = 0, py::arg("end") = py::none(),
             py::arg("threads") = 0)
        .def(
            "find_arrays",
            [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
               unsigned threads, bool ends) { return built(self).find_arrays(text, start, end, threads, ends); },
            py::arg("text"), py::arg("start") = 0, py::arg("end") = py::none(), py::arg("threads") = 0,
            py::kw_only(), py::arg("ends") = false)
        .def(
            "_find_in_texts",
            [](const automaton* self, const py::handle& texts, unsigned threads, bool ends) {
                return built(self).find_in_texts(texts, threads, ends);
            },
            py::arg("texts"), py::arg("threads") = 0, py::kw_only(), py::arg("ends") = false)
        .def_property_readonly("patterns", [](const automaton* self) { return built(self).patterns(); })
        .def(
            "_find_range",
            [](const automaton* self, const py::handle& text, const py::handle& start, const py::handle& end,
               unsigned threads) { return built(self).find_range(text, start, end, threads); },
            py::arg("text"), py::arg("start"), py::arg("end"), py::arg("threads") = 0)
        .def(
            "_find_in_file",
            [](const automaton* self, int fd, const py::handle& start, const py::handle& end,
               const py::handle& piece_bytes, unsigned threads, bool ends) {
                return built(self).find_in_file(fd, start, end, piece_bytes, threads, ends);
            },
            py::arg("fd"), py::arg("start"), py::arg("end"), py::arg("piece_bytes"), py::arg("threads"),
            py::arg("ends"))
        .def(
            "_find_in_block",
            [](const automaton* self, const py::bytes& path, uint64_t start, std::optional<uint64_t> end, bool ends) {
                return built(self).find_in_block(path, start, end, ends);
            },
            py::arg("path"), py::arg("start"), py::arg("end"), py::arg("ends") = false)
        .def(
            "_lines_in_files",
            [](const automaton* self, const py::sequence& blocks, std::size_t limit, bool with_patterns) {
                return built(self).lines_in_files(blocks, limit, with_patterns);
            },
            py::arg("blocks"), py::arg("limit"), py::arg("with_patterns") = false)
        .def(
            "_text_length", [](const automaton* self, const py::handle& text) {
                (void)built(self);
                return text_view(text, "text").length();
            },
            py::arg("text"));
}
