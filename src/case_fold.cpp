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

// Folds `text` into `out`, which has room for 3/2 of its bytes (a
// character's folding is at most half again as long), and calls
// on_change(folded_from, folded_to, from, to) for each character whose
// folding has another length. Returns the folded length.
template <class change_fn>
std::size_t fold_into(std::string_view text, char* out, change_fn&& on_change) {
    const char* const in = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0, o = 0;
    while (i < n) {
        // ASCII, eight bytes at a time where it can.
        if (i + 8 <= n && (load8(in + i) & high_bits) == 0) {
            std::memcpy(out + o, in + i, 8);
            i += 8;
            o += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(in[i]);
        // Two bytes (Latin, Greek, Cyrillic, ...), the most common beyond
        // ASCII: decoded here, and when the folding is two bytes too,
        // written without the general encoder.
        if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (static_cast<unsigned char>(in[i + 1]) & 0xC0U) == 0x80U) {
            const auto c = static_cast<char32_t>(((b & 0x1FU) << 6U) | (static_cast<unsigned char>(in[i + 1]) & 0x3FU));
            const char32_t f = simple_fold(c);
            if (f >= 0x80 && f < 0x800) {
                out[o] = static_cast<char>(0xC0U | (f >> 6U));
                out[o + 1] = static_cast<char>(0x80U | (f & 0x3FU));
                i += 2;
                o += 2;
                continue;
            }
        }
        char32_t c = 0;
        const std::size_t length = b < 0x80 ? 0 : utf8_sequence(text, i, c);
        if (length == 0) {  // ASCII, or a byte of no valid sequence
            out[o++] = in[i++];
            continue;
        }
        const char32_t f = simple_fold(c);
        if (f == c) {
            std::memcpy(out + o, in + i, length);
            o += length;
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

bool ascii_only(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    uint64_t seen = 0;
    for (; n >= 32; p += 32, n -= 32) {
        seen |= load8(p) | load8(p + 8) | load8(p + 16) | load8(p + 24);
        if ((seen & high_bits) != 0) return false;
    }
    for (; n > 0; ++p, --n) seen |= static_cast<unsigned char>(*p);
    return (seen & high_bits) == 0;
}

std::string unicode_fold(std::string_view text) {
    std::string out(text.size() + text.size() / 2 + 8, '\0');
    out.resize(fold_into(text, out.data(), [](std::size_t, std::size_t, std::size_t, std::size_t) {}));
    return out;
}

bool folded_text::fold(std::string_view window) {
    if (ascii_only(window)) return false;
    const std::size_t room = window.size() + window.size() / 2 + 8;
    if (capacity_ < room) {
        bytes_.reset();
        bytes_ = std::make_unique_for_overwrite<char[]>(room);
        capacity_ = room;
    }
    changes_.clear();
    size_ = fold_into(window, bytes_.get(), [this](std::size_t ff, std::size_t ft, std::size_t f, std::size_t t) {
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

}  // namespace acmatch::detail
