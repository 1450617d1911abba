// Chunks from many threads, handed over out of order and under a tight
// limit on waiting bytes, come out in stretch order; a failed write stops
// every thread without a hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <acmatch/detail/split.hpp>
#include "fuzz/checks.hpp"
#include "ordered_output.hpp"
#include "output.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

output_chunk chunk_of(const std::string& s) {
    output_chunk c{std::make_unique<char[]>(s.size()), s.size()};
    std::memcpy(c.bytes.get(), s.data(), s.size());
    return c;
}

// Stretch i's text: its chunks, each naming the stretch and its place.
std::vector<std::string> pieces_of(std::size_t stretch) {
    std::vector<std::string> pieces(stretch % 5);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        pieces[k] = std::to_string(stretch) + "." + std::to_string(k) + std::string(stretch * 37 % 300, '-') + "\n";
    }
    return pieces;
}

TEST(ordered_output, writes_in_stretch_order_under_a_small_limit) {
    for (const unsigned threads : {1U, 2U, 4U, 8U}) {
        const std::size_t stretches = 200;
        std::string expected;
        for (std::size_t i = 0; i < stretches; ++i) {
            for (const auto& p : pieces_of(i)) expected += p;
        }
        const int fd = memory_file("");
        ordered_output out(fd, 256);  // smaller than many chunks: threads must wait their turn
        run_in_order(stretches, threads, [&](std::size_t i) {
            std::mt19937 rng(static_cast<unsigned>(i));
            for (const auto& p : pieces_of(i)) {
                if (rng() % 3 == 0) std::this_thread::yield();
                out.put(i, chunk_of(p));
            }
            out.finish(i);
        });
        EXPECT_EQ(out.error(), 0);
        EXPECT_EQ(file_contents(fd), expected) << threads << " threads";
        ::close(fd);
    }
}

TEST(ordered_output, a_failed_write_stops_every_thread) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    ordered_output out(fd, 1024);
    std::atomic<int> stopped{0};
    EXPECT_THROW(run_in_order(64, 4,
                              [&](std::size_t i) {
                                  try {
                                      for (int k = 0; k < 100; ++k) out.put(i, chunk_of(std::string(100, 'x')));
                                      out.finish(i);
                                  } catch (const output_stopped&) {
                                      ++stopped;
                                      throw;
                                  }
                              }),
                 output_stopped);
    EXPECT_EQ(out.error(), ENOSPC);
    EXPECT_GT(stopped.load(), 0);
    ::close(fd);
}

TEST(ordered_output, an_abandoned_stretch_releases_the_waiting_threads) {
    const int fd = memory_file("");
    ordered_output out(fd, 16);
    // Stretch 0 never finishes; stretch 1 waits on the limit until the
    // walk of stretch 0 gives up.
    std::thread later([&] { EXPECT_THROW(out.put(1, chunk_of(std::string(100, 'y'))), output_stopped); });
    out.put(0, chunk_of("first\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    out.abandon();
    later.join();
    EXPECT_EQ(file_contents(fd), "first\n");
    ::close(fd);
}

}  // namespace

// A line_writer fills its chunk buffers in parts: lines of every size, some
// longer than the first part and one longer than a whole buffer, cross the
// parts' ends and the buffers' exactly.
TEST(ordered_output, line_writers_fill_their_buffers_part_by_part) {
    const line_endings endings(3);
    std::mt19937 rng(12);
    std::vector<std::vector<std::string>> lines(6);
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (int k = 0; k < 400; ++k) {
            const std::size_t length = k % 97 == 5 ? 100'000 + rng() % 200'000 : rng() % 3000;
            lines[i].push_back(std::string(length, static_cast<char>('a' + i)) + ":");
        }
        if (i == 3) lines[i].push_back(std::string(output_chunk_capacity + 123, 'z') + ":");
        for (const auto& l : lines[i]) expected += l + std::to_string(l.size()) + "\n";
    }
    const int fd = memory_file("");
    ordered_output out(fd, std::size_t{8} << 20U);
    run_in_order(lines.size(), 3, [&](std::size_t i) {
        line_writer w(out, i, endings);
        for (const auto& l : lines[i]) w.put_line(l, l.size(), "\n");
        w.flush();
        out.finish(i);
    });
    EXPECT_EQ(out.error(), 0);
    EXPECT_EQ(file_contents(fd), expected);
    ::close(fd);
}
