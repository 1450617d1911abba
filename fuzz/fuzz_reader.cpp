// libFuzzer target: the fast reader against the formatted-extraction reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string problem = check_reader({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "fast reader disagrees with the reference: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
