// The AVX2 scan for bytes <= ' ', 64 bytes a step, built for AVX2; it runs
// only where the CPU has it.
#include <immintrin.h>

#include <acmatch/detail/target.hpp>

#include "space_scan.hpp"

namespace acmatch::app {

ACMATCH_TARGET_AVX2

std::size_t skip_to_low_byte_avx2(const char* p, const char* end) {
    const char* q = p;
    const __m256i limit = _mm256_set1_epi8(' ');
    while (end - q >= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
        const __m256i low = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(a, limit), a),
                                            _mm256_cmpeq_epi8(_mm256_min_epu8(b, limit), b));
        if (_mm256_movemask_epi8(low) != 0) break;
        q += 64;
    }
    return static_cast<std::size_t>(q - p);
}

ACMATCH_TARGET_END

}  // namespace acmatch::app
