// libFuzzer target: the fast reader against the formatted-extraction reader.
#include "checks.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return fuzz_one(check_reader, data, size, "the fast reader");
}
