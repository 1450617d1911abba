// Unsigned numbers written in decimal into a buffer, fast: the output
// lines' offsets and ids (app/output.hpp, detail/lines.hpp) are made here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace acmatch::detail {

// Number of decimal digits of `value`.
inline unsigned digit_count(uint64_t value) {
    static constexpr uint64_t powers[] = {1ULL,
                                          10ULL,
                                          100ULL,
                                          1000ULL,
                                          10000ULL,
                                          100000ULL,
                                          1000000ULL,
                                          10000000ULL,
                                          100000000ULL,
                                          1000000000ULL,
                                          10000000000ULL,
                                          100000000000ULL,
                                          1000000000000ULL,
                                          10000000000000ULL,
                                          100000000000000ULL,
                                          1000000000000000ULL,
                                          10000000000000000ULL,
                                          100000000000000000ULL,
                                          1000000000000000000ULL,
                                          10000000000000000000ULL};
    // log10 from log2: 1233/4096 is just above log10(2).
    const auto guess = static_cast<unsigned>((std::bit_width(value | 1U) * 1233U) >> 12U);
    return guess + ((value | 1U) >= powers[guess] ? 1U : 0U);
}

// Writes `value` in decimal at `p` from the right, four digits a step
// (as two independent pairs); returns the end.
inline char* put_decimal(char* p, uint64_t value) {
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* const end = p + digit_count(value);
    char* q = end;
    while (value >= 10000) {
        const auto low = static_cast<uint32_t>(value % 10000);
        value /= 10000;
        std::memcpy(q - 2, pairs + std::size_t{2} * (low % 100), 2);
        std::memcpy(q - 4, pairs + std::size_t{2} * (low / 100), 2);
        q -= 4;
    }
    if (value >= 100) {
        std::memcpy(q - 2, pairs + 2 * (value % 100), 2);
        q -= 2;
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(q - 2, pairs + 2 * value, 2);
    } else {
        q[-1] = static_cast<char>('0' + value);
    }
    return end;
}

}  // namespace acmatch::detail
