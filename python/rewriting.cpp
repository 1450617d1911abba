// Rewriting from Python (acmatch.Automaton's replace, mask,
// replace_in_texts, replace_in_file and rewriter) and the occurrences of a
// stream fed in chunks (stream): each over the library's rewriting walk
// (detail/rewrite.hpp), with the GIL released. acmatch/__init__.py turns a
// mapping of replacements into a list by id and checks its keys; here a
// rule is one str or bytes, or such a list (None: the occurrence stays).
#include "rewriting.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <system_error>

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/rewrite.hpp>
#include <acmatch/detail/split.hpp>
#include <acmatch/detail/unicode.hpp>

namespace acmatch::python {

namespace {

using acmatch::detail::compact_automaton;

// The bytes a replacement or mask stands for: a str's UTF-8 (only a str,
// for a str text), or a bytes-like object's.
std::string bytes_of(const py::handle& value, bool str_text, const std::string& what) {
    if (PyUnicode_Check(value.ptr()) != 0) {
        std::optional<std::size_t> chars;
        return std::string(str_bytes(value.ptr(), what, chars));
    }
    if (str_text) throw py::type_error(what + " must be str for a str text, not " + type_name(value));
    Py_buffer buffer{};
    const std::string_view bytes = buffer_bytes(value.ptr(), what, buffer);
    std::string copy(bytes);
    PyBuffer_Release(&buffer);
    return copy;
}

rewrite_rule rule_of(const py::handle& replacements, const py::handle& mask, std::size_t patterns, bool str_text) {
    if (!mask.is_none()) {
        try {
            return rewrite_rule::mask(bytes_of(mask, str_text, "the mask"));
        } catch (const std::invalid_argument&) {
            throw py::value_error("the mask must be one character, not " + std::string(py::repr(mask)));
        }
    }
    if (PyUnicode_Check(replacements.ptr()) != 0 || PyObject_CheckBuffer(replacements.ptr()) != 0) {
        return rewrite_rule::replace_with(bytes_of(replacements, str_text, "the replacement"));
    }
    const py::list by_id = py::reinterpret_borrow<py::list>(replacements);
    if (by_id.size() != patterns) {
        throw py::value_error(std::to_string(by_id.size()) + " replacements for " + std::to_string(patterns) +
                              " patterns (one a pattern, by id)");
    }
    std::vector<std::optional<std::string>> each(patterns);
    for (std::size_t id = 0; id < patterns; ++id) {
        if (!by_id[id].is_none()) each[id] = bytes_of(by_id[id], str_text, "the replacement of pattern " + std::to_string(id));
    }
    return rewrite_rule::replace_by_id(std::move(each));
}

// What `bytes` is as the text it was made from: a str's (its UTF-8), or bytes.
py::object as_text(const std::string& bytes, bool str_text) {
    if (!str_text) return py::bytes(bytes);
    PyObject* const s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
    if (s == nullptr) {
        PyErr_Clear();
        throw py::value_error("the rewritten text is no longer UTF-8 (an occurrence of a bytes pattern cut a character); "
                              "rewrite the text's bytes instead");
    }
    return py::reinterpret_steal<py::object>(s);
}

struct gathered final : detail::rewrite_output {
    std::string bytes;
    void text(uint64_t, std::string_view b) override { bytes.append(b); }
    void put(std::string_view b) override { bytes.append(b); }
};

// The rewriting written to a file descriptor.
struct written final : detail::rewrite_output {
    explicit written(int f) : fd(f) {}
    int fd;
    std::string buffer;
    void text(uint64_t, std::string_view b) override { put(b); }
    void put(std::string_view b) override {
        if (buffer.size() + b.size() > (std::size_t{1} << 20U)) flush();
        if (b.size() >= (std::size_t{1} << 20U)) {
            write_out(b);
        } else {
            buffer.append(b);
        }
    }
    void flush() {
        write_out(buffer);
        buffer.clear();
    }
    void write_out(std::string_view b) const {
        for (std::size_t at = 0; at < b.size();) {
            const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category());
            at += static_cast<std::size_t>(n);
        }
    }
};

// A chunk's bytes, copied while the GIL is held.
std::string chunk_of(const py::handle& chunk) {
    if (PyUnicode_Check(chunk.ptr()) != 0) {
        throw py::type_error("a stream is fed bytes, not str; encode the text first (its offsets are bytes)");
    }
    Py_buffer buffer{};
    const std::string_view bytes = buffer_bytes(chunk.ptr(), "the chunk", buffer);
    std::string copy(bytes);
    PyBuffer_Release(&buffer);
    return copy;
}

}  // namespace

namespace {

// The output written straight into the memory of the object returned (a
// bytes, or an ASCII str), made as long as the text and a little more
// before the walk: one fresh buffer, written once. What does not fit waits
// in `spill`, and the object is made again at the end (replacements longer
// than what they replace).
struct into_object final : detail::rewrite_output {
    char* at = nullptr;
    std::size_t room = 0, used = 0;
    std::string spill;
    void text(uint64_t, std::string_view b) override { put(b); }
    void put(std::string_view b) override {
        if (spill.empty() && b.size() <= room - used) {
            std::memcpy(at + used, b.data(), b.size());
            used += b.size();
            return;
        }
        spill.append(b);
    }
};

// The fresh memory of a result touched on every core first: the output is
// written on one thread, and a first touch of a page costs more than the
// copy into it on these machines.
void touch_pages(char* at, std::size_t size, unsigned threads) {
    constexpr std::size_t part = std::size_t{1} << 20U;
    if (size < 4 * part) return;
    const unsigned usable = threads_of(threads) == 0 ? detail::usable_cores() : threads_of(threads);
    detail::run_in_order((size + part - 1) / part, usable, [&](std::size_t k) {
        for (std::size_t i = k * part; i < std::min(size, (k + 1) * part); i += 4096) at[i] = 0;
    });
}

bool is_ascii(std::string_view b) {
    return std::all_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether every replacement (or the mask) of `rule` is ASCII.
bool ascii_rule(const rewrite_rule& rule, std::size_t patterns) {
    if (rule.masks()) return is_ascii(rule.mask_character());
    for (std::size_t id = 0; id < patterns; ++id) {
        const std::string* r = rule.replacement(static_cast<int32_t>(id));
        if (r != nullptr && !is_ascii(*r)) return false;
    }
    return true;
}


// The characters of UTF-8 bytes, for a str made from them on every core:
// each part (cut at a character's start) counts its characters and finds
// its largest in one pass, then, once the str is made with that size and
// width, decodes itself into its place. A part that is no valid UTF-8 (an
// occurrence of a bytes pattern cut a character) makes the whole fail.
class parallel_utf8 {
public:
    parallel_utf8(std::string_view bytes, unsigned threads) : bytes_(bytes) {
        const std::size_t parts = std::clamp<std::size_t>(bytes.size() >> 22U, 1, std::max(1U, threads) * 4);
        cuts_.push_back(0);
        for (std::size_t k = 1; k < parts; ++k) {
            std::size_t at = bytes.size() * k / parts;
            while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0U) == 0x80U) ++at;
            if (at > cuts_.back()) cuts_.push_back(at);
        }
        cuts_.push_back(bytes.size());
        counts_.assign(cuts_.size() - 1, 0);
        largest_.assign(cuts_.size() - 1, 0);
    }

    // Counts each part (without the GIL); false at bytes that are no UTF-8.
    bool measure(unsigned threads) {
        std::atomic<bool> valid{true};
        detail::run_in_order(counts_.size(), threads, [&](std::size_t k) {
            if (!walk_part(k, [&](std::size_t, char32_t c) { largest_[k] = std::max(largest_[k], c); })) valid = false;
        });
        return valid;
    }
    std::size_t characters() const { return std::accumulate(counts_.begin(), counts_.end(), std::size_t{0}); }
    char32_t largest() const { return *std::max_element(largest_.begin(), largest_.end()); }

    // Decodes each part into `data` (of `kind` bytes a character), without the GIL.
    void decode(void* data, int kind, unsigned threads) {
        std::vector<std::size_t> first(counts_.size(), 0);
        for (std::size_t k = 1; k < counts_.size(); ++k) first[k] = first[k - 1] + counts_[k - 1];
        detail::run_in_order(counts_.size(), threads, [&](std::size_t k) {
            const std::size_t base = first[k];
            if (kind == PyUnicode_1BYTE_KIND) {
                auto* out = static_cast<Py_UCS1*>(data) + base;
                walk_part(k, [out](std::size_t i, char32_t c) { out[i] = static_cast<Py_UCS1>(c); });
            } else if (kind == PyUnicode_2BYTE_KIND) {
                auto* out = static_cast<Py_UCS2*>(data) + base;
                walk_part(k, [out](std::size_t i, char32_t c) { out[i] = static_cast<Py_UCS2>(c); });
            } else {
                auto* out = static_cast<Py_UCS4*>(data) + base;
                walk_part(k, [out](std::size_t i, char32_t c) { out[i] = static_cast<Py_UCS4>(c); });
            }
        });
    }

private:
    // fn(i, code) for the i-th character of part k; its count kept; false at bytes that are no UTF-8.
    template <class fn_type>
    bool walk_part(std::size_t k, fn_type&& fn) {
        const std::string_view b = bytes_.substr(cuts_[k], cuts_[k + 1] - cuts_[k]);
        std::size_t n = 0;
        for (std::size_t at = 0; at < b.size(); ++n) {
            const auto lead = static_cast<unsigned char>(b[at]);
            if (lead < 0x80) {
                fn(n, lead);
                ++at;
                continue;
            }
            char32_t code = 0;
            const std::size_t length = detail::utf8_sequence(b, at, code);
            if (length == 0) return false;
            fn(n, code);
            at += length;
        }
        counts_[k] = n;
        return true;
    }

    std::string_view bytes_;
    std::vector<std::size_t> cuts_;
    std::vector<std::size_t> counts_;
    std::vector<char32_t> largest_;
};

// A str of UTF-8 `bytes`, decoded on every core; ValueError when they are no UTF-8.
py::object str_of_utf8(std::string_view bytes, unsigned threads) {
    const unsigned usable = threads_of(threads) == 0 ? detail::usable_cores() : threads_of(threads);
    parallel_utf8 parts(bytes, usable);
    bool valid = false;
    {
        const py::gil_scoped_release unlocked;
        valid = parts.measure(usable);
    }
    if (!valid) return as_text(std::string(bytes), true);  // raises, naming the fault
    const char32_t largest = parts.largest();
    py::object made = py::reinterpret_steal<py::object>(
        PyUnicode_New(static_cast<Py_ssize_t>(parts.characters()), static_cast<Py_UCS4>(largest)));
    if (!made) throw py::error_already_set();
    void* const data = PyUnicode_DATA(made.ptr());
    const int kind = PyUnicode_KIND(made.ptr());
    {
        const py::gil_scoped_release unlocked;
        parts.decode(data, kind, usable);
    }
    return made;
}

}  // namespace

py::object rewrite_text(const automaton& a, const py::handle& text, const py::handle& replacements,
                        const py::handle& mask, unsigned threads) {
    const bool str_text = PyUnicode_Check(text.ptr()) != 0;
    const rewrite_rule rule = rule_of(replacements, mask, a.size(), str_text);
    const text_view view(text, "text");
    const std::string_view bytes = view.bytes();
    const detail::text_source source = detail::text_source::memory(bytes);
    // A bytes result, or an ASCII str made of ASCII: written in place.
    const bool ascii_str = str_text && PyUnicode_IS_ASCII(text.ptr()) != 0 && ascii_rule(rule, a.size());
    if (!str_text || ascii_str) {
        const std::size_t room = bytes.size() + (std::size_t{64} << 10U);
        py::object made = py::reinterpret_steal<py::object>(str_text ? PyUnicode_New(static_cast<Py_ssize_t>(room), 127)
                                                                     : PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
        if (!made) throw py::error_already_set();
        into_object out;
        out.at = str_text ? static_cast<char*>(PyUnicode_DATA(made.ptr())) : PyBytes_AS_STRING(made.ptr());
        out.room = room;
        {
            const py::gil_scoped_release unlocked;
            touch_pages(out.at, room, threads);
            detail::rewrite_source(a.compact(), rule, source, out, threads_of(threads));
        }
        if (!out.spill.empty()) {  // longer than the room: joined in a new object
            std::string whole(out.at, out.used);
            whole += out.spill;
            return str_text ? py::reinterpret_steal<py::object>(PyUnicode_FromStringAndSize(whole.data(), static_cast<Py_ssize_t>(whole.size())))
                            : py::object(py::bytes(whole));
        }
        PyObject* shrunk = made.release().ptr();
        const int failed = str_text ? PyUnicode_Resize(&shrunk, static_cast<Py_ssize_t>(out.used))
                                    : _PyBytes_Resize(&shrunk, static_cast<Py_ssize_t>(out.used));
        if (failed != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(shrunk);
    }
    // Beyond ASCII: the rewriting's UTF-8 into a buffer touched on every
    // core, then decoded on every core into the str.
    const std::size_t room = bytes.size() + (std::size_t{64} << 10U);
    const auto buffer = std::make_unique_for_overwrite<char[]>(room);
    into_object out;
    out.at = buffer.get();
    out.room = room;
    {
        const py::gil_scoped_release unlocked;
        touch_pages(out.at, room, threads);
        detail::rewrite_source(a.compact(), rule, source, out, threads_of(threads));
    }
    if (!out.spill.empty()) return str_of_utf8(std::string(out.at, out.used) + out.spill, threads);
    return str_of_utf8(std::string_view(out.at, out.used), threads);
}

py::list rewrite_texts(const automaton& a, const py::handle& texts, const py::handle& replacements,
                       const py::handle& mask, unsigned threads) {
    const text_list list(texts);
    const std::span<const std::string_view> bytes = list.bytes();
    std::vector<uint8_t> is_str(bytes.size());
    const py::tuple items = py::reinterpret_borrow<py::tuple>(list.items());
    bool any_str = false;
    for (std::size_t row = 0; row < bytes.size(); ++row) any_str |= (is_str[row] = PyUnicode_Check(items[row].ptr()) != 0);
    // One rule for every row: str replacements, which bytes rows take as UTF-8 too.
    const rewrite_rule rule = rule_of(replacements, mask, a.size(), any_str);
    std::vector<std::string> rewritten(bytes.size());
    {
        const py::gil_scoped_release unlocked;
        constexpr std::size_t rows_a_claim = 256;
        const std::size_t claims = (bytes.size() + rows_a_claim - 1) / rows_a_claim;
        detail::run_in_order(claims, threads_of(threads) == 0 ? detail::usable_cores() : threads_of(threads), [&](std::size_t c) {
            for (std::size_t row = c * rows_a_claim; row < std::min(bytes.size(), (c + 1) * rows_a_claim); ++row) {
                gathered out;
                detail::rewrite_source(a.compact(), rule, detail::text_source::memory(bytes[row]), out, 1);
                rewritten[row] = std::move(out.bytes);
            }
        });
    }
    py::list result(bytes.size());
    for (std::size_t row = 0; row < bytes.size(); ++row) result[row] = as_text(rewritten[row], is_str[row] != 0);
    return result;
}

void rewrite_file(const automaton& a, int in_fd, int out_fd, const py::handle& replacements, const py::handle& mask,
                  unsigned threads) {
    const rewrite_rule rule = rule_of(replacements, mask, a.size(), false);
    const py::gil_scoped_release unlocked;
    written out(out_fd);
    detail::rewrite_source(a.compact(), rule, detail::text_of_file(in_fd), out, threads_of(threads));
    out.flush();
}

match_feed::match_feed(const py::object& owner, const automaton& a) : owner_(owner), matching_(a.compact()) {}

py::list match_feed::feed(const py::handle& chunk, bool last) {
    if (closed_) throw py::value_error("the stream is closed");
    closed_ = last;
    const std::string bytes = last ? std::string() : chunk_of(chunk);
    std::vector<match> found;
    {
        const py::gil_scoped_release unlocked;
        matching_.feed(bytes, found, last);
    }
    py::list out(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) out[i] = py::make_tuple(found[i].start, found[i].id);
    return out;
}

rewrite_feed::rewrite_feed(const py::object& owner, const automaton& a, const py::handle& replacements,
                           const py::handle& mask, unsigned threads)
    : owner_(owner), rule_(rule_of(replacements, mask, a.size(), false)), rewriting_(a.compact(), rule_, threads_of(threads)) {}

py::bytes rewrite_feed::feed(const py::handle& chunk, bool last) {
    if (closed_) throw py::value_error("the rewriter is closed");
    closed_ = last;
    const std::string bytes = last ? std::string() : chunk_of(chunk);
    std::string out;
    {
        const py::gil_scoped_release unlocked;
        rewriting_.feed(bytes, out, last);
    }
    return py::bytes(out);
}

}  // namespace acmatch::python
