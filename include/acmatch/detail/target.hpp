// Compiling one file's own functions for an instruction set beyond the
// x86-64 baseline, for code chosen at run time (see cpu.hpp). Include every
// standard header first, then open the target: the standard library's
// inline functions stay baseline code, so the linker never picks an AVX2
// copy of one for callers elsewhere.
#pragma once

#if defined(__clang__)
#define ACMATCH_TARGET_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2,bmi2\"))), apply_to = function)")
#define ACMATCH_TARGET_AVX512 \
    _Pragma("clang attribute push(__attribute__((target(\"avx512f,avx512bw,bmi2\"))), apply_to = function)")
#define ACMATCH_TARGET_END _Pragma("clang attribute pop")
#else
#define ACMATCH_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,bmi2\")")
#define ACMATCH_TARGET_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f,avx512bw,bmi2\")")
#define ACMATCH_TARGET_END _Pragma("GCC pop_options")
#endif
