// The loop every prefilter scan shares: blocks of 64 positions from `from`,
// each read in place while its bytes lie inside the text, and from a
// zero-padded copy near the end (a zero byte marks no position). Each
// instruction set's file instantiates it with its own block function, in an
// anonymous namespace, so no copy built for one instruction set is shared.
#pragma once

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
// samples, at every stride-th position from 0 to 63 or just past it: one
// 64-bit load, a multiply, a shift and a bit test a sample, added in from the
// last one down (m + m + bit is one instruction), fully unrolled. Then, for
// each sample that hits (a few in a hundred), the stride positions it
// stands for are checked against the heads and marked.
template <std::size_t stride, std::size_t... k>
inline uint64_t sample_hits(const prefilter::hash_set& samples, const char* p, std::index_sequence<k...>) {
    constexpr std::size_t last = sizeof...(k) - 1;
    const auto bit_at = [&samples](const char* at) {
        uint64_t word = 0;
        __builtin_memcpy(&word, at, sizeof word);
        const uint64_t h = samples.hash(word);
        return samples.bits[h >> 6U] >> (h & 63U) & 1U;
    };
    uint64_t m = 0;
    ((m = m + m + bit_at(p + (last - k) * stride)), ...);
    return m;
}

template <std::size_t stride>
inline prefilter::block scan_heads(const prefilter& f, std::string_view text, std::size_t from) {
    constexpr std::size_t samples = (62 + stride) / stride + 1;  // the last at or past position 63
    return scan_loop(f, text, from, [&f](const char* p) {
        uint64_t hits = sample_hits<stride>(f.samples(), p, std::make_index_sequence<samples>{});
        uint64_t m = 0;
        for (; hits != 0; hits &= hits - 1) {
            const std::size_t j = static_cast<std::size_t>(std::countr_zero(hits)) * stride;
            for (std::size_t o = 0; o < stride; ++o) {
                if (j < o || j - o >= 64) continue;
                uint64_t word = 0;
                __builtin_memcpy(&word, p + j - o, sizeof word);
                if (f.heads().holds(word)) m |= uint64_t{1} << (j - o);
            }
        }
        return m;
    });
}

inline prefilter::block scan_heads(const prefilter& f, std::string_view text, std::size_t from) {
    switch (f.stride()) {
        case 1:
            return scan_heads<1>(f, text, from);
        case 2:
            return scan_heads<2>(f, text, from);
        case 3:
            return scan_heads<3>(f, text, from);
        default:
            return scan_heads<4>(f, text, from);
    }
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
        default:
            return scan(std::integral_constant<std::size_t, 3>{});
    }
}

}  // namespace

}  // namespace acmatch::detail
