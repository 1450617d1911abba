#include "space_scan.hpp"

#include <acmatch/detail/cpu.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace acmatch::app {

namespace {

// 16 bytes at a time with SSE2 (every x86-64 has it); elsewhere nothing is
// skipped here, and the caller's byte loop does it all.
std::size_t skip_sse2(const char* p, [[maybe_unused]] const char* end) {
    const char* q = p;
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi8(' ');
    while (end - q >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, limit), block)) != 0) break;
        q += 16;
    }
#endif
    return static_cast<std::size_t>(q - p);
}

using skip_fn = std::size_t (*)(const char*, const char*);

skip_fn best_skip() {
#if defined(__x86_64__)
    if (acmatch::detail::cpu().avx2) return &skip_to_low_byte_avx2;
#endif
    return &skip_sse2;
}

}  // namespace

std::size_t skip_to_low_byte(const char* p, const char* end) {
    static const skip_fn skip = best_skip();
    return skip(p, end);
}

}  // namespace acmatch::app
