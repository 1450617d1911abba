// Finding the end of a token fast: the first byte that may be whitespace.
// Whitespace is at most ' ', so a scan for bytes <= ' ' finds every
// candidate; the caller then checks the candidate itself.
#pragma once

#include <algorithm>
#include <cstddef>

namespace acmatch::app {

// Offset of the first byte <= ' ' in [p, end), or of some byte at most 63
// before it, or end - p: the caller finishes byte by byte. Uses AVX2 where
// the CPU has it, else SSE2 (every x86-64), else nothing.
std::size_t skip_to_low_byte(const char* p, const char* end);

// The six bytes that formatted extraction skips in the classic locale.
constexpr bool is_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// Offset of the first whitespace byte in [p, end), or end - p: a token's
// length. A low byte that is no whitespace (a control byte) is passed and
// the scan goes on from after it.
inline std::size_t token_length(const char* p, const char* end) {
    const char* q = p;
    while (q < end) {
        q += skip_to_low_byte(q, end);  // the first candidate lies in the 64 bytes from here
        for (const char* const stop = q + std::min<std::ptrdiff_t>(64, end - q); q < stop; ++q) {
            if (is_space(static_cast<unsigned char>(*q))) return static_cast<std::size_t>(q - p);
        }
    }
    return static_cast<std::size_t>(end - p);
}

#if defined(__x86_64__)
// The AVX2 scan, in its own file built for AVX2.
std::size_t skip_to_low_byte_avx2(const char* p, const char* end);
#endif

}  // namespace acmatch::app
