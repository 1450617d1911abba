// libFuzzer target: the whole program in-process (read, build, match, write,
// exit status) against the reference reader and the naive matcher.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string problem = check_program({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        std::fprintf(stderr, "program disagrees with the reference: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
