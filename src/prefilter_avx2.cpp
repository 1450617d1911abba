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

// Bit t set where the buckets of positions t, t+1, ... (width of them)
// meet: `width` a constant, or 0 for the prefilter's own, read as it runs
// (beside the head hashes).
template <std::size_t width>
class prints {
public:
    explicit prints(const prefilter& f) : t_(f), width_(width > 0 ? width : f.width) {}
    uint64_t operator()(const char* p) const { return uint64_t{half(p)} | uint64_t{half(p + 32)} << 32U; }

private:
    uint32_t half(const char* p) const {
        const __m256i nibble = _mm256_set1_epi8(0x0f);
        __m256i buckets = _mm256_set1_epi8(static_cast<char>(0xff));
        for (std::size_t k = 0; k < width_; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            const __m256i low = _mm256_shuffle_epi8(t_.low[k], _mm256_and_si256(v, nibble));
            const __m256i high = _mm256_shuffle_epi8(t_.high[k], _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
            buckets = _mm256_and_si256(buckets, _mm256_and_si256(low, high));
        }
        const __m256i empty = _mm256_cmpeq_epi8(buckets, _mm256_setzero_si256());
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(empty));
    }

    tables t_;
    std::size_t width_;
};

// A block's head-hash samples, 8 at once: each lane hashes the 4 (or 8)
// bytes at its position as hash_set::hash does, and one gather reads the
// bitmap's 32-bit words for all 8.
template <std::size_t stride, bool two_halves>
class sample_lanes {
public:
    explicit sample_lanes(const prefilter::hash_set& s)
        : set_(s), mask_low_(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.mask)))),
          mask_high_(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.mask >> 32U)))),
          fold_low_(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.fold)))),
          fold_high_(_mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(s.fold >> 32U)))),
          multiply_low_(_mm256_set1_epi32(static_cast<int>(s.low_multiplier))),
          multiply_high_(_mm256_set1_epi32(static_cast<int>(s.high_multiplier))),
          shift_(_mm_cvtsi32_si128(static_cast<int>(s.shift))) {}

    // Bit i of the block's samples for each i (position i * stride).
    uint64_t operator()(const char* p) const {
        if constexpr (stride == 1) {
            uint64_t m = 0;
            for (unsigned g = 0; g < 64; g += 32) {
                for (unsigned j = 0; j < 4; ++j) m |= uint64_t{spread_bits<4>[hits(p + g + j)]} << (g + j);
            }
            return m;
        } else if constexpr (stride == 2) {  // positions 0 to 62, then 64
            uint64_t m = uint64_t{set_.holds(load_word(p + 64))} << 32U;
            for (unsigned g = 0; g < 64; g += 32) {
                m |= uint64_t{spread_bits<2>[hits(p + g)] | spread_bits<2>[hits(p + g + 2)] << 1U} << (g / 2);
            }
            return m;
        } else {  // positions 0 to 60, then 64
            return uint64_t{hits(p)} | uint64_t{hits(p + 32)} << 8U | uint64_t{set_.holds(load_word(p + 64))} << 16U;
        }
    }

private:
    __m256i masked(const char* at, __m256i mask, __m256i fold) const {
        return _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), mask), fold);
    }
    // Bit i for the position at + 4i.
    uint32_t hits(const char* at) const {
        __m256i h = _mm256_mullo_epi32(masked(at, mask_low_, fold_low_), multiply_low_);
        if constexpr (two_halves) {
            h = _mm256_add_epi32(h, _mm256_mullo_epi32(masked(at + 4, mask_high_, fold_high_), multiply_high_));
        }
        h = _mm256_srl_epi32(h, shift_);
        const __m256i words =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(set_.bits.data()), _mm256_srli_epi32(h, 5), 4);
        const __m256i bit = _mm256_sllv_epi32(_mm256_set1_epi32(1), _mm256_and_si256(h, _mm256_set1_epi32(31)));
        const __m256i found = _mm256_cmpeq_epi32(_mm256_and_si256(words, bit), bit);
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(found)));
    }

    const prefilter::hash_set& set_;
    __m256i mask_low_, mask_high_, fold_low_, fold_high_, multiply_low_, multiply_high_;
    __m128i shift_;
};

}  // namespace

prefilter::block prefilter_scans::avx2(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::head_hashes) return scan_heads_with_prints<sample_lanes, prints<0>>(f, text, from);
    if (f.kind() == prefilter_kind::rare_bytes) {
        const __m256i r0 = _mm256_set1_epi8(static_cast<char>(f.rare[0]));
        const __m256i r1 = _mm256_set1_epi8(static_cast<char>(f.rare[1]));
        const __m256i r2 = _mm256_set1_epi8(static_cast<char>(f.rare[2]));
        const __m256i fold = _mm256_set1_epi8(static_cast<char>(f.fold));
        const std::size_t at = f.rare_at;
        // Bit t set where byte t of the 32 at p + at is one of the rare
        // bytes (and the partner's byte stands at p + partner_at + t).
        const auto rare = [=](const char* p) {
            const __m256i v = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at)), fold);
            return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, r0), _mm256_cmpeq_epi8(v, r1)),
                                   _mm256_cmpeq_epi8(v, r2));
        };
        const auto bits = [](__m256i hit) { return static_cast<uint32_t>(_mm256_movemask_epi8(hit)); };
        if (f.partner_at == prefilter::no_partner) {
            return scan_loop(f, text, from, [=](const char* p) {
                return uint64_t{bits(rare(p))} | uint64_t{bits(rare(p + 32))} << 32U;
            });
        }
        const __m256i partner = _mm256_set1_epi8(static_cast<char>(f.partner));
        const std::size_t partner_at = f.partner_at;
        const auto paired = [=](const char* p) {
            const __m256i v =
                _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + partner_at)), fold);
            return bits(_mm256_and_si256(rare(p), _mm256_cmpeq_epi8(v, partner)));
        };
        return scan_loop(f, text, from,
                         [=](const char* p) { return uint64_t{paired(p)} | uint64_t{paired(p + 32)} << 32U; });
    }
    return with_width(f, [&](auto width) { return scan_loop(f, text, from, prints<width>(f)); });
}

}  // namespace acmatch::detail

ACMATCH_TARGET_END
