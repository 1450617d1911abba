// The loop every prefilter scan shares: blocks of 64 positions from `from`,
// each read in place while its bytes lie inside the text, and from a
// zero-padded copy near the end (a zero byte marks no position). Each
// instruction set's file instantiates it with its own block function, in an
// anonymous namespace, so no copy built for one instruction set is shared.
#pragma once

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
