#include <acmatch/detail/cpu.hpp>

namespace acmatch::detail {

const cpu_features& cpu() noexcept {
#if defined(__x86_64__)
    static const cpu_features features = [] {
        __builtin_cpu_init();
        cpu_features f;
        f.popcnt = __builtin_cpu_supports("popcnt") != 0;
        // The vector files are built for BMI2 too (shifts by a register
        // in one instruction); every CPU with AVX2 has had it.
        const bool bmi2 = __builtin_cpu_supports("bmi2") != 0;
        f.avx2 = __builtin_cpu_supports("avx2") != 0 && bmi2;
        f.avx512bw = __builtin_cpu_supports("avx512bw") != 0 && bmi2;
        return f;
    }();
#else
    static const cpu_features features;
#endif
    return features;
}

}  // namespace acmatch::detail
