#include <acmatch/detail/case_fold.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <acmatch/detail/unicode.hpp>

namespace acmatch::detail {

namespace {

constexpr uint64_t high_bits = 0x8080808080808080ULL;

uint64_t load8(const char* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

char* put_utf8(char* out, char32_t c) {
    const auto byte = [](unsigned v) { return static_cast<char>(static_cast<unsigned char>(v)); };
    if (c < 0x80) {
        *out++ = byte(c);
    } else if (c < 0x800) {
        *out++ = byte(0xC0U | (c >> 6U));
        *out++ = byte(0x80U | (c & 0x3FU));
    } else if (c < 0x10000) {
        *out++ = byte(0xE0U | (c >> 12U));
        *out++ = byte(0x80U | ((c >> 6U) & 0x3FU));
        *out++ = byte(0x80U | (c & 0x3FU));
    } else {
        *out++ = byte(0xF0U | (c >> 18U));
        *out++ = byte(0x80U | ((c >> 12U) & 0x3FU));
        *out++ = byte(0x80U | ((c >> 6U) & 0x3FU));
        *out++ = byte(0x80U | (c & 0x3FU));
    }
    return out;
}

// The end of the run of ASCII bytes from `at`: 32 bytes at a time, then 8,
// then one.
[[gnu::always_inline]] inline std::size_t ascii_run_end(const char* in, std::size_t at, std::size_t n) noexcept {
    while (at + 32 <= n && ((load8(in + at) | load8(in + at + 8) | load8(in + at + 16) | load8(in + at + 24)) & high_bits) == 0) {
        at += 32;
    }
    while (at + 8 <= n && (load8(in + at) & high_bits) == 0) at += 8;
    while (at < n && static_cast<unsigned char>(in[at]) < 0x80) ++at;
    return at;
}

// The character that begins at text[i], a byte from 0x80 up: its length
// and code point, or 0 for a byte of no valid sequence. Two bytes (Latin,
// Greek, Cyrillic, ...), the most common beyond ASCII, are decoded here.
[[gnu::always_inline]] inline std::size_t character_at(std::string_view text, std::size_t i, char32_t& c) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0U) == 0x80U) {
        c = static_cast<char32_t>(((b & 0x1FU) << 6U) | (static_cast<unsigned char>(text[i + 1]) & 0x3FU));
        return 2;
    }
    return utf8_sequence(text, i, c);
}

// Where the first character of `text` that folding changes begins, or
// text.size(): the text's folding is then the text itself.
std::size_t first_change(std::string_view text) {
    const char* const in = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = ascii_run_end(in, 0, n); i < n; i = ascii_run_end(in, i, n)) {
        char32_t c = 0;
        const std::size_t length = character_at(text, i, c);
        if (length > 0 && simple_fold(c) != c) return i;
        i += std::max<std::size_t>(length, 1);
    }
    return n;
}

// Folds `text` from `i` on into `out`, where its first `i` bytes are
// already, which has room for 3/2 of its bytes (a character's folding is
// at most half again as long), and calls on_change(folded_from, folded_to,
// from, to) for each character whose folding has another length. Returns
// the folded length.
template <class change_fn>
std::size_t fold_into(std::string_view text, std::size_t i, char* out, change_fn&& on_change) {
    const char* const in = text.data();
    const std::size_t n = text.size();
    std::size_t o = i;
    while (i < n) {
        // A run of ASCII: a long one copied at once, a short one (a space
        // between words of another script) byte by byte.
        const std::size_t run = static_cast<unsigned char>(in[i]) < 0x80 ? ascii_run_end(in, i, n) : i;
        if (run - i >= 16) {
            std::memcpy(out + o, in + i, run - i);
            o += run - i;
            i = run;
        } else {
            while (i < run) out[o++] = in[i++];
        }
        if (i == n) break;
        char32_t c = 0;
        const std::size_t length = character_at(text, i, c);
        if (length == 0) {  // a byte of no valid sequence
            out[o++] = in[i++];
            continue;
        }
        const char32_t f = simple_fold(c);
        if (length == 2 && f >= 0x80 && f < 0x800) {  // two bytes to two, written here
            out[o] = static_cast<char>(0xC0U | (f >> 6U));
            out[o + 1] = static_cast<char>(0x80U | (f & 0x3FU));
            o += 2;
        } else if (f == c) {
            for (std::size_t k = 0; k < length; ++k) out[o++] = in[i + k];
        } else {
            const std::size_t folded = static_cast<std::size_t>(put_utf8(out + o, f) - (out + o));
            if (folded != length) on_change(o, o + folded, i, i + length);
            o += folded;
        }
        i += length;
    }
    return o;
}

}  // namespace

bool ascii_only(std::string_view text) noexcept { return ascii_run_end(text.data(), 0, text.size()) == text.size(); }

std::string unicode_fold(std::string_view text) {
    std::string out(text.size() + text.size() / 2 + 8, '\0');
    out.resize(fold_into(text, 0, out.data(), [](std::size_t, std::size_t, std::size_t, std::size_t) {}));
    return out;
}

// Most windows beyond ASCII hold no character that folding changes
// (punctuation, lower case): they are read once and not copied.
bool folded_text::fold(std::string_view window) {
    const std::size_t first = first_change(window);
    if (first == window.size()) return false;
    const std::size_t room = window.size() + window.size() / 2 + 8;
    if (capacity_ < room) {
        bytes_.reset();
        bytes_ = std::make_unique_for_overwrite<char[]>(room);
        capacity_ = room;
    }
    changes_.clear();
    std::memcpy(bytes_.get(), window.data(), first);
    size_ = fold_into(window, first, bytes_.get(), [this](std::size_t ff, std::size_t ft, std::size_t f, std::size_t t) {
        changes_.push_back({ff, ft, f, t});
    });
    return true;
}

// Changes wholly before `f` shift it by their lengths.
bool folded_text::mapped(std::size_t& f) const {
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), f,
                                        [](std::size_t x, const change& c) { return x < c.folded_to; });
    if (after != changes_.end() && after->folded_from < f) return false;
    if (after != changes_.begin()) f = f - after[-1].folded_to + after[-1].to;
    return true;
}

std::size_t folded_text::folded(std::size_t w) const {
    if (changes_.empty()) return w;
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), w,
                                        [](std::size_t x, const change& c) { return x < c.to; });
    if (after != changes_.end() && after->from < w) return after->folded_from;
    if (after == changes_.begin()) return w;
    const change& last = *(after - 1);
    return w - last.to + last.folded_to;
}

bool folded_text::changes_between(std::size_t from, std::size_t to) const {
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), from,
                                        [](std::size_t x, const change& c) { return x < c.to; });
    return after != changes_.end() && after->from < to;
}

}  // namespace acmatch::detail
