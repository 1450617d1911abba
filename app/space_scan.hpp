// Finding the end of a token fast: the first byte that may be whitespace.
// Whitespace is at most ' ', so a scan for bytes <= ' ' finds every
// candidate; the caller then checks the candidate itself.
#pragma once

#include <cstddef>

namespace acmatch::app {

// Offset of the first byte <= ' ' in [p, end), or of some byte at most 63
// before it, or end - p: the caller finishes byte by byte. Uses AVX2 where
// the CPU has it, else SSE2 (every x86-64), else nothing.
std::size_t skip_to_low_byte(const char* p, const char* end);

#if defined(__x86_64__)
// The AVX2 scan, in its own file built for AVX2.
std::size_t skip_to_low_byte_avx2(const char* p, const char* end);
#endif

}  // namespace acmatch::app
