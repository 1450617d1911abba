// The loop every prefilter scan shares: blocks of 64 positions from `from`,
// each read in place while its bytes lie inside the text, and from a
// zero-padded copy near the end (a zero byte marks no position). Each
// instruction set's file instantiates it with its own block function, in an
// anonymous namespace, so no copy built for one instruction set is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "prefilter.hpp"

namespace {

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

}  // namespace
