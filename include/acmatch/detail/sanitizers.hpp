// Whether this build runs under AddressSanitizer: GCC says so by a macro,
// clang by a feature test. ACMATCH_ADDRESS_SANITIZER is 1 or 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ACMATCH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ACMATCH_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ACMATCH_ADDRESS_SANITIZER
#define ACMATCH_ADDRESS_SANITIZER 0
#endif
