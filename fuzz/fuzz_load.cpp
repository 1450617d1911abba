// libFuzzer target: loading saved automata (damaged, or damaged behind a
// matching checksum), and the direct builder against the trie.
#include "checks.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return fuzz_one(check_load, data, size, "loading or the direct builder");
}
