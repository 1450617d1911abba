// The prefilter scans with AVX-512BW, 64 bytes a step. This file alone is
// built with -mavx512bw; it runs only where best_isa() found AVX-512BW.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <acmatch/detail/target.hpp>
#include <acmatch/detail/prefilter.hpp>

ACMATCH_TARGET_AVX512

#include "scan_loop.hpp"

namespace acmatch::detail {

namespace {

// The 16-entry table for position k in all four 128-bit lanes.
__m512i table(const uint8_t (&entries)[16]) {
    // (the masked form: GCC 12 warns about the plain one's undefined upper half)
    return _mm512_maskz_broadcast_i32x4(0xffff, _mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

using tables = nibble_tables<table>;

template <std::size_t width>
prefilter::block scan_fingerprints(const prefilter& f, std::string_view text, std::size_t from) {
    const tables t(f);
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    return scan_loop(f, text, from, [&t, nibble](const char* p) {
        __m512i buckets = _mm512_set1_epi8(static_cast<char>(0xff));
        for (std::size_t k = 0; k < width; ++k) {
            const __m512i v = _mm512_loadu_si512(p + k);
            const __m512i low = _mm512_shuffle_epi8(t.low[k], _mm512_and_si512(v, nibble));
            const __m512i high = _mm512_shuffle_epi8(t.high[k], _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
            buckets = _mm512_ternarylogic_epi32(buckets, low, high, 0x80);  // a & b & c
        }
        return static_cast<uint64_t>(_mm512_test_epi8_mask(buckets, buckets));
    });
}

}  // namespace

prefilter::block prefilter_scans::avx512(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::head_hashes) return scan_heads(f, text, from);
    if (f.kind() == prefilter_kind::rare_bytes) {
        const __m512i r0 = _mm512_set1_epi8(static_cast<char>(f.rare[0]));
        const __m512i r1 = _mm512_set1_epi8(static_cast<char>(f.rare[1]));
        const __m512i r2 = _mm512_set1_epi8(static_cast<char>(f.rare[2]));
        const __m512i fold = _mm512_set1_epi8(static_cast<char>(f.fold));
        const std::size_t reach = f.reach();
        return scan_loop(f, text, from, [=](const char* p) {
            const __m512i v = _mm512_or_si512(_mm512_loadu_si512(p + reach), fold);
            return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(v, r0) | _mm512_cmpeq_epi8_mask(v, r1) |
                                         _mm512_cmpeq_epi8_mask(v, r2));
        });
    }
    return with_width(f, [&](auto width) { return scan_fingerprints<width>(f, text, from); });
}

}  // namespace acmatch::detail

ACMATCH_TARGET_END
