// The prefilter scans with AVX-512BW, 64 bytes a step. This file alone is
// built with -mavx512bw; it runs only where best_isa() found AVX-512BW.
#include <immintrin.h>

#include "scan_loop.hpp"

namespace {

// The 16-entry table for position k in all four 128-bit lanes.
__m512i table(const uint8_t (&entries)[16]) {
    // (the masked form: GCC 12 warns about the plain one's undefined upper half)
    return _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

uint64_t rare_mask(const prefilter& f, const char* p) {
    const __m512i v = _mm512_loadu_si512(p + f.reach());
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(f.rare[0]))) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(f.rare[1]))) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(f.rare[2])));
}

uint64_t fingerprint_mask(const prefilter& f, const char* p) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    __m512i buckets = _mm512_set1_epi8(static_cast<char>(0xff));
    for (std::size_t k = 0; k < f.width; ++k) {
        const __m512i v = _mm512_loadu_si512(p + k);
        const __m512i low = _mm512_shuffle_epi8(table(f.low[k]), _mm512_and_si512(v, nibble));
        const __m512i high = _mm512_shuffle_epi8(table(f.high[k]), _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
        buckets = _mm512_and_si512(buckets, _mm512_and_si512(low, high));
    }
    return _mm512_test_epi8_mask(buckets, buckets);
}

}  // namespace

prefilter::block prefilter_scans::avx512(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::rare_bytes) {
        return scan_loop(f, text, from, [&f](const char* p) { return rare_mask(f, p); });
    }
    return scan_loop(f, text, from, [&f](const char* p) { return fingerprint_mask(f, p); });
}
