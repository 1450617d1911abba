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

// Bit t set where the buckets of positions t, t+1, ... (width of them)
// meet: `width` a constant, or 0 for the prefilter's own, read as it runs
// (beside the head hashes).
template <std::size_t width>
class prints {
public:
    explicit prints(const prefilter& f) : t_(f), width_(width > 0 ? width : f.width) {}
    uint64_t operator()(const char* p) const {
        const __m512i nibble = _mm512_set1_epi8(0x0f);
        __m512i buckets = _mm512_set1_epi8(static_cast<char>(0xff));
        for (std::size_t k = 0; k < width_; ++k) {
            const __m512i v = _mm512_loadu_si512(p + k);
            const __m512i low = _mm512_shuffle_epi8(t_.low[k], _mm512_and_si512(v, nibble));
            const __m512i high = _mm512_shuffle_epi8(t_.high[k], _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
            buckets = _mm512_ternarylogic_epi32(buckets, low, high, 0x80);  // a & b & c
        }
        return static_cast<uint64_t>(_mm512_test_epi8_mask(buckets, buckets));
    }

private:
    tables t_;
    std::size_t width_;
};

// A block's head-hash samples, 16 at once: each lane hashes the 4 (or 8)
// bytes at its position as hash_set::hash does, and one gather reads the
// bitmap's 32-bit words for all 16.
template <std::size_t stride, bool two_halves>
class sample_lanes {
public:
    explicit sample_lanes(const prefilter::hash_set& s)
        : set_(s), mask_low_(_mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.mask)))),
          mask_high_(_mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.mask >> 32U)))),
          fold_low_(_mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.fold)))),
          fold_high_(_mm512_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.fold >> 32U)))),
          multiply_low_(_mm512_set1_epi32(static_cast<int>(s.low_multiplier))),
          multiply_high_(_mm512_set1_epi32(static_cast<int>(s.high_multiplier))),
          shift_(_mm_cvtsi32_si128(static_cast<int>(s.shift))) {}

    // Bit i of the block's samples for each i (position i * stride).
    uint64_t operator()(const char* p) const {
        if constexpr (stride == 1) {
            return spread4(hits(p)) | spread4(hits(p + 1)) << 1U | spread4(hits(p + 2)) << 2U |
                   spread4(hits(p + 3)) << 3U;
        } else if constexpr (stride == 2) {  // positions 0 to 62, then 64
            return spread2(hits(p)) | spread2(hits(p + 2)) << 1U | uint64_t{set_.holds(load_word(p + 64))} << 32U;
        } else {  // positions 0 to 60, then 64
            return uint64_t{hits(p)} | uint64_t{set_.holds(load_word(p + 64))} << 16U;
        }
    }

private:
    // Bit i for the position at + 4i.
    uint32_t hits(const char* at) const {
        constexpr int and_or = 0xEA;  // (a & b) | c
        __m512i h = _mm512_mullo_epi32(_mm512_ternarylogic_epi32(_mm512_loadu_si512(at), mask_low_, fold_low_, and_or),
                                       multiply_low_);
        if constexpr (two_halves) {
            const __m512i high = _mm512_ternarylogic_epi32(_mm512_loadu_si512(at + 4), mask_high_, fold_high_, and_or);
            h = _mm512_add_epi32(h, _mm512_mullo_epi32(high, multiply_high_));
        }
        // (the masked forms: GCC 12 warns about the plain ones' undefined source)
        constexpr __mmask16 all = 0xFFFF;
        h = _mm512_maskz_srl_epi32(all, h, shift_);
        const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), all, _mm512_maskz_srli_epi32(all, h, 5),
                                                          set_.bits.data(), 4);
        const __m512i bit =
            _mm512_maskz_sllv_epi32(all, _mm512_set1_epi32(1), _mm512_and_si512(h, _mm512_set1_epi32(31)));
        return _mm512_test_epi32_mask(words, bit);
    }
    static uint64_t spread4(uint32_t m) {
        return spread_bits<4>[m & 0xFFU] | uint64_t{spread_bits<4>[m >> 8U]} << 32U;
    }
    static uint64_t spread2(uint32_t m) { return spread_bits<2>[m & 0xFFU] | spread_bits<2>[m >> 8U] << 16U; }

    const prefilter::hash_set& set_;
    __m512i mask_low_, mask_high_, fold_low_, fold_high_, multiply_low_, multiply_high_;
    __m128i shift_;
};

}  // namespace

prefilter::block prefilter_scans::avx512(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::head_hashes) return scan_heads_with_prints<sample_lanes, prints<0>>(f, text, from);
    if (f.kind() == prefilter_kind::rare_bytes) {
        const __m512i r0 = _mm512_set1_epi8(static_cast<char>(f.rare[0]));
        const __m512i r1 = _mm512_set1_epi8(static_cast<char>(f.rare[1]));
        const __m512i r2 = _mm512_set1_epi8(static_cast<char>(f.rare[2]));
        const __m512i fold = _mm512_set1_epi8(static_cast<char>(f.fold));
        const std::size_t at = f.rare_at;
        const auto rare = [=](const char* p) {
            const __m512i v = _mm512_or_si512(_mm512_loadu_si512(p + at), fold);
            return _mm512_cmpeq_epi8_mask(v, r0) | _mm512_cmpeq_epi8_mask(v, r1) | _mm512_cmpeq_epi8_mask(v, r2);
        };
        if (f.partner_at == prefilter::no_partner) {
            return scan_loop(f, text, from, [=](const char* p) { return static_cast<uint64_t>(rare(p)); });
        }
        const __m512i partner = _mm512_set1_epi8(static_cast<char>(f.partner));
        const std::size_t partner_at = f.partner_at;
        return scan_loop(f, text, from, [=](const char* p) {
            const __m512i v = _mm512_or_si512(_mm512_loadu_si512(p + partner_at), fold);
            return static_cast<uint64_t>(rare(p) & _mm512_cmpeq_epi8_mask(v, partner));
        });
    }
    return with_width(f, [&](auto width) { return scan_loop(f, text, from, prints<width>(f)); });
}

}  // namespace acmatch::detail

ACMATCH_TARGET_END
