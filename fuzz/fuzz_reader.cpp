// libFuzzer target: the fast reader against the formatted-extraction reader.
#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    return fuzz_one(check_reader, data, size, "the fast reader");
}
