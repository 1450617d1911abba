// The loop every prefilter scan shares: blocks of 64 positions from `from`,
// each read in place while its bytes lie inside the text, and from a
// zero-padded copy near the end (a zero byte marks no position). Each
// instruction set's file instantiates it with its own block function, in an
// anonymous namespace, so no copy built for one instruction set is shared.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include <acmatch/detail/prefilter.hpp>

namespace acmatch::detail {

// Unnamed on purpose: each instruction set's file gets its own copy.
namespace {  // NOLINT(cert-dcl59-cpp,google-build-namespaces)

// The 8 bytes at `at` as one little-endian word.
inline uint64_t load_word(const char* at) {
    uint64_t word = 0;
    __builtin_memcpy(&word, at, sizeof word);
    return word;
}

// `mask_at(p)` gives the marks for the 64 positions from p, reading at most
// 64 + reach bytes from p.
template <class mask_fn>
inline prefilter::block scan_loop(const prefilter& f, std::string_view text, std::size_t from, mask_fn mask_at) {
    const std::size_t n = text.size();
    const char* const p = text.data();
    std::size_t at = from;
    for (; at + 64 + f.reach() <= n; at += 64) {
        const uint64_t m = mask_at(p + at);
        if (m != 0) return {at, m};
    }
    for (; at < n; at += 64) {
        alignas(64) char padded[128] = {};
        const std::size_t left = n - at < sizeof padded ? n - at : sizeof padded;
        __builtin_memcpy(padded, p + at, left);
        uint64_t m = mask_at(padded);
        if (left < 64) m &= (uint64_t{1} << left) - 1;
        if (m != 0) return {at, m};
    }
    return {n, 0};
}

// The head hashes' scan, in two steps. First a bit for each of the block's
// samples, at every stride-th position from 0 to 63 or just past it (bit i
// for position i * stride). Then, for each sample that hits (a few in a
// hundred), the stride positions it stands for are checked against the
// heads and marked. The first step is the scan's whole cost: here one 64-bit
// load, two multiplies, a shift and a bit test a sample, added in from the
// last one down (m + m + bit is one instruction), fully unrolled; the vector
// files compute 8 or 16 samples at once and gather their bitmap words.
template <std::size_t stride, std::size_t... k>
inline uint64_t sample_hits(const prefilter::hash_set& samples, const char* p, std::index_sequence<k...>) {
    constexpr std::size_t last = sizeof...(k) - 1;
    const auto bit_at = [&samples](const char* at) { return uint64_t{samples.holds(load_word(at))}; };
    uint64_t m = 0;
    ((m = m + m + bit_at(p + (last - k) * stride)), ...);
    return m;
}

// The samples of a block for `stride`: one more than 64 / stride, the last
// at or past position 63.
constexpr std::size_t samples_in_block(std::size_t stride) { return (62 + stride) / stride + 1; }

template <std::size_t stride>
struct scalar_samples {
    const prefilter::hash_set& samples;
    uint64_t operator()(const char* p) const {
        return sample_hits<stride>(samples, p, std::make_index_sequence<samples_in_block(stride)>{});
    }
};

// Marks nothing: head hashes with no patterns shorter than their heads.
struct no_prints {
    explicit no_prints(const prefilter&) {}
    uint64_t operator()(const char*) const { return 0; }
};

template <std::size_t stride, class hits_fn, class prints_fn>
inline prefilter::block scan_heads(const prefilter& f, std::string_view text, std::size_t from, hits_fn hits_at,
                                   prints_fn prints_at) {
    return scan_loop(f, text, from, [&f, &hits_at, &prints_at](const char* p) {
        uint64_t hits = hits_at(p);
        uint64_t m = prints_at(p);
        for (; hits != 0; hits &= hits - 1) {
            const std::size_t j = static_cast<std::size_t>(std::countr_zero(hits)) * stride;
            for (std::size_t o = 0; o < stride; ++o) {
                if (j < o || j - o >= 64) continue;
                if (f.heads().holds(load_word(p + j - o))) m |= uint64_t{1} << (j - o);
            }
        }
        return m;
    });
}

// `prints` marks for the patterns shorter than the heads (the file's
// fingerprint scan, any width).
template <class prints>
inline prefilter::block scan_heads(const prefilter& f, std::string_view text, std::size_t from) {
    switch (f.stride()) {
        case 1:
            return scan_heads<1>(f, text, from, scalar_samples<1>{f.samples()}, prints(f));
        case 2:
            return scan_heads<2>(f, text, from, scalar_samples<2>{f.samples()}, prints(f));
        case 3:
            return scan_heads<3>(f, text, from, scalar_samples<3>{f.samples()}, prints(f));
        default:
            return scan_heads<4>(f, text, from, scalar_samples<4>{f.samples()}, prints(f));
    }
}

// spread_bits<k>[b]: the 8 bits of b, bit i moved to bit k * i (k 2 or 4):
// how the vector files lay out samples computed 4 or 2 positions apart.
template <unsigned k>
inline constexpr std::array<uint32_t, 256> spread_bits = [] {
    std::array<uint32_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned i = 0; i < 8; ++i) t[b] |= ((b >> i) & 1U) << (k * i);
    }
    return t;
}();

// The head hashes' scan with samples computed in vector lanes where the
// stride lets them lie evenly (1, 2 and 4; 3 takes the scalar samples).
// `lanes<stride, two_halves>` computes a block's sample bits, two_halves
// when the grams are longer than 4 bytes.
template <template <std::size_t, bool> class lanes, class prints>
inline prefilter::block scan_heads_in_lanes(const prefilter& f, std::string_view text, std::size_t from) {
    const bool two = (f.samples().mask >> 32U) != 0;
    switch (f.stride()) {
        case 1:
            return two ? scan_heads<1>(f, text, from, lanes<1, true>(f.samples()), prints(f))
                       : scan_heads<1>(f, text, from, lanes<1, false>(f.samples()), prints(f));
        case 2:
            return two ? scan_heads<2>(f, text, from, lanes<2, true>(f.samples()), prints(f))
                       : scan_heads<2>(f, text, from, lanes<2, false>(f.samples()), prints(f));
        case 4:
            return two ? scan_heads<4>(f, text, from, lanes<4, true>(f.samples()), prints(f))
                       : scan_heads<4>(f, text, from, lanes<4, false>(f.samples()), prints(f));
        default:
            return scan_heads<prints>(f, text, from);
    }
}

// The head hashes' scan, the fingerprints of the shorter patterns beside
// it where there are some.
template <template <std::size_t, bool> class lanes, class prints>
inline prefilter::block scan_heads_with_prints(const prefilter& f, std::string_view text, std::size_t from) {
    return f.width > 0 ? scan_heads_in_lanes<lanes, prints>(f, text, from)
                       : scan_heads_in_lanes<lanes, no_prints>(f, text, from);
}

// The fingerprint tables of every position, broadcast into vector
// registers once for a whole scan.
template <auto broadcast>
struct nibble_tables {
    using vector = decltype(broadcast(std::declval<const uint8_t (&)[16]>()));
    vector low[prefilter::max_width], high[prefilter::max_width];
    explicit nibble_tables(const prefilter& f) {
        for (std::size_t k = 0; k < prefilter::max_width; ++k) {
            low[k] = broadcast(f.low[k]);
            high[k] = broadcast(f.high[k]);
        }
    }
};

// Runs `scan` with the prefilter's fingerprint width as a constant.
template <class scan_fn>
inline prefilter::block with_width(const prefilter& f, scan_fn scan) {
    switch (f.width) {
        case 1:
            return scan(std::integral_constant<std::size_t, 1>{});
        case 2:
            return scan(std::integral_constant<std::size_t, 2>{});
        case 3:
            return scan(std::integral_constant<std::size_t, 3>{});
        default:
            return scan(std::integral_constant<std::size_t, 4>{});
    }
}

}  // namespace

}  // namespace acmatch::detail
