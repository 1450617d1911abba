// The prefilter scans with AVX2, 32 bytes a step. This file alone is built
// with -mavx2; it runs only where best_isa() found AVX2.
#include <immintrin.h>

#include "scan_loop.hpp"

namespace {

// Bit t set where byte t of the 32 at p is one of the rare letters.
uint32_t rare_mask(const prefilter& f, const char* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(f.rare[0]))),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(f.rare[1])))),
        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(f.rare[2]))));
    return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

// The 16-entry table for position k in both 128-bit lanes.
__m256i table(const uint8_t (&entries)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

// Bit t set where the buckets of positions t, t+1, ... (width of them) meet.
uint32_t fingerprint_mask(const prefilter& f, const char* p) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i buckets = _mm256_set1_epi8(static_cast<char>(0xff));
    for (std::size_t k = 0; k < f.width; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i low = _mm256_shuffle_epi8(table(f.low[k]), _mm256_and_si256(v, nibble));
        const __m256i high = _mm256_shuffle_epi8(table(f.high[k]), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        buckets = _mm256_and_si256(buckets, _mm256_and_si256(low, high));
    }
    const __m256i empty = _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(empty));
}

}  // namespace

prefilter::block prefilter_scans::avx2(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::rare_bytes) {
        return scan_loop(f, text, from, [&f](const char* p) {
            const char* q = p + f.reach();
            return uint64_t{rare_mask(f, q)} | uint64_t{rare_mask(f, q + 32)} << 32U;
        });
    }
    return scan_loop(f, text, from, [&f](const char* p) {
        return uint64_t{fingerprint_mask(f, p)} | uint64_t{fingerprint_mask(f, p + 32)} << 32U;
    });
}
