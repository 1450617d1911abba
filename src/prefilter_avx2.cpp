// The prefilter scans with AVX2, 32 bytes a step. Its own functions are
// built for that instruction set; they run only where best_isa() found it.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <acmatch/detail/target.hpp>
#include <acmatch/detail/prefilter.hpp>

ACMATCH_TARGET_AVX2

#include "scan_loop.hpp"

namespace acmatch::detail {

namespace {

// The 16-entry table for position k in both 128-bit lanes.
__m256i table(const uint8_t (&entries)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)));
}

using tables = nibble_tables<table>;

// Bit t set where the buckets of positions t, t+1, ... (width of them) meet.
template <std::size_t width>
uint32_t fingerprint_mask(const tables& t, const char* p) {
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i buckets = _mm256_set1_epi8(static_cast<char>(0xff));
    for (std::size_t k = 0; k < width; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i low = _mm256_shuffle_epi8(t.low[k], _mm256_and_si256(v, nibble));
        const __m256i high = _mm256_shuffle_epi8(t.high[k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        buckets = _mm256_and_si256(buckets, _mm256_and_si256(low, high));
    }
    const __m256i empty = _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(empty));
}

template <std::size_t width>
prefilter::block scan_fingerprints(const prefilter& f, std::string_view text, std::size_t from) {
    const tables t(f);
    return scan_loop(f, text, from, [&t](const char* p) {
        return uint64_t{fingerprint_mask<width>(t, p)} | uint64_t{fingerprint_mask<width>(t, p + 32)} << 32U;
    });
}

}  // namespace

prefilter::block prefilter_scans::avx2(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::head_hashes) return scan_heads(f, text, from);
    if (f.kind() == prefilter_kind::rare_bytes) {
        const __m256i r0 = _mm256_set1_epi8(static_cast<char>(f.rare[0]));
        const __m256i r1 = _mm256_set1_epi8(static_cast<char>(f.rare[1]));
        const __m256i r2 = _mm256_set1_epi8(static_cast<char>(f.rare[2]));
        const __m256i fold = _mm256_set1_epi8(static_cast<char>(f.fold));
        const std::size_t reach = f.reach();
        // Bit t set where byte t of the 32 at p is one of the rare bytes.
        const auto rare = [=](const char* p) {
            const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), fold);
            const __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, r0), _mm256_cmpeq_epi8(v, r1)),
                                                _mm256_cmpeq_epi8(v, r2));
            return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
        };
        return scan_loop(f, text, from, [=](const char* p) {
            return uint64_t{rare(p + reach)} | uint64_t{rare(p + reach + 32)} << 32U;
        });
    }
    return with_width(f, [&](auto width) { return scan_fingerprints<width>(f, text, from); });
}

}  // namespace acmatch::detail

ACMATCH_TARGET_END
