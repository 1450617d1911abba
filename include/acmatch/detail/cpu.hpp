// What this CPU runs beyond the x86-64 baseline, checked once for the whole
// library and program: the prefilters' scans, the reader's whitespace scan
// and the compact walk's bit counting choose their code from it.
#pragma once

namespace acmatch::detail {

struct cpu_features {
    bool popcnt = false;    // POPCNT: the compact walk counts a state's children in one instruction
    bool avx2 = false;      // AVX2 (and BMI2): 32-byte scans
    bool avx512bw = false;  // AVX-512BW (and BMI2): 64-byte scans
};

// The features, found on the first call (none off x86-64).
const cpu_features& cpu() noexcept;

}  // namespace acmatch::detail
