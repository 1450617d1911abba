// Unicode over UTF-8: which characters are word characters (Unicode's
// letters, marks, digits and numbers, and connector punctuation such as
// '_': general categories L, M, N and Pc), read from the text's UTF-8, and
// each code point's simple case folding. The tables come from Debian's unicode-data through
// tools/unicode-tables (src/unicode_tables.cpp, which names the version).
//
// Invariants: a byte that does not begin or continue a valid UTF-8
// sequence (no overlong form, no surrogate, nothing past U+10FFFF) is no
// word character; ASCII is answered from a 128-entry table, without
// decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace acmatch::detail {

// The Unicode version of the tables, as "15.0.0".
extern const char unicode_version[];

// Word characters, two levels: a map number for each block of 256 code
// points, and the distinct 256-bit maps.
extern const uint8_t word_block[0x110000 / 256];
extern const uint8_t word_maps[][32];

inline bool is_word_code_point(char32_t c) {
    if (c >= 0x110000) return false;
    const uint8_t map = word_block[c >> 8U];
    return ((word_maps[map][(c & 0xFFU) >> 3U] >> (c & 7U)) & 1U) != 0;
}

// Simple case folding (Unicode's CaseFolding.txt, status C and S: one code
// point to one), two levels as the word table: a block number for each
// block of 256 code points, and the distinct blocks' deltas.
extern const uint8_t fold_block[0x110000 / 256];
extern const int32_t fold_deltas[][256];

// The code point `c` folds to (itself when it has no folding).
inline char32_t simple_fold(char32_t c) {
    if (c >= 0x110000) return c;
    return static_cast<char32_t>(static_cast<int32_t>(c) + fold_deltas[fold_block[c >> 8U]][c & 0xFFU]);
}

// ASCII's word characters: letters, digits and '_'.
inline constexpr std::array<bool, 128> ascii_word = [] {
    std::array<bool, 128> word{};
    for (unsigned b = 0; b < 128; ++b) {
        word[b] = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
    }
    return word;
}();

// The length (2 to 4) of the valid UTF-8 sequence of two bytes or more
// that starts at bytes[at], its code point in `code`; 0 when none starts
// there (an ASCII byte, a continuation byte, or a sequence that is cut
// short, overlong, a surrogate or past U+10FFFF).
inline std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t& code) {
    const auto byte = [&](std::size_t i) {
        return at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0U;
    };
    const unsigned lead = byte(0);
    std::size_t n = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0FU;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07U;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned b = byte(i);
        if (i > 1 && (b < 0x80 || b > 0xBF)) return 0;
        code = (code << 6U) | (b & 0x3FU);
    }
    return n;
}

// Bytes a whole-word check reads around an occurrence, beyond the walk's
// own: before the character before it (up to 3 more), and from its end
// (the character there, up to 4).
inline constexpr std::size_t word_lead_in = 3, word_lead_out = 4;

// Whether bytes[at] is part of a word character, read as UTF-8 (within
// `bytes`: a sequence cut short by its end is none). A byte inside a
// character (a continuation byte of a valid sequence) belongs to it.
inline bool word_character_at(std::string_view bytes, std::size_t at) {
    const auto b = static_cast<unsigned char>(bytes[at]);
    if (b < 0x80) return ascii_word[b];
    char32_t code = 0;
    if ((b & 0xC0U) != 0x80U) return utf8_sequence(bytes, at, code) > 0 && is_word_code_point(code);
    // A continuation byte: its character, if any, begins at the first byte
    // before it that is none, at most 3 back, and must reach it.
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        if ((static_cast<unsigned char>(bytes[at - back]) & 0xC0U) != 0x80U) {
            return utf8_sequence(bytes, at - back, code) > back && is_word_code_point(code);
        }
    }
    return false;
}

}  // namespace acmatch::detail
