// The line writer: exact decimal text at every digit count, across buffer
// refills.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <random>

#include "fuzz/checks.hpp"
#include "output.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

// Builds the same lines a second time with std::to_string and compares the whole file, so a wrong
// digit, separator or line order fails.
TEST(line_writer, writes_numbers_of_every_length_exactly) {
    std::vector<uint64_t> starts = {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 12345678,
                                    99999999, 100000000, 1000000007, std::numeric_limits<uint64_t>::max()};
    // Takes both sides of each change in digit count: p = 1000 adds 999, 1000 and 1001. The last p
    // used is 10^18; the next, 10^19, still fits in 64 bits, so the loop ends without wrapping.
    for (uint64_t p = 1; p < 10000000000000000000ULL; p *= 10) starts.insert(starts.end(), {p - 1, p, p + 1});
    std::mt19937_64 rng(8);
    // The shift of 0 to 63 bits varies the digit counts; unshifted draws would mostly have 19 or
    // 20.
    for (int i = 0; i < 20000; ++i) starts.push_back(rng() >> (rng() % 64));  // enough lines to refill the buffer

    const int32_t ids = 100001;
    const int fd = memory_file("");
    std::string expected;
    {
        const line_endings endings(ids);
        line_writer out(fd, endings);
        EXPECT_FALSE(out.wrote_any());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            // Multiplying scatters the ids over 0 to 100000: i = 13 gives 102947 % 100001 = 2946.
            const auto id = static_cast<int32_t>((i * 7919) % ids);
            out.put(starts[i], id);
            expected += std::to_string(starts[i]) + " " + std::to_string(id) + "\n";
        }
        EXPECT_TRUE(out.wrote_any());
        out.flush();
    }
    EXPECT_EQ(file_contents(fd), expected);
    close(fd);
}

}  // namespace
