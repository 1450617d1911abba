// libFuzzer target: the whole program in-process (read, build, match, write,
// exit status) against the reference reader and the naive matcher.
#include "checks.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return fuzz_one(check_program, data, size, "the program");
}
