// The ordered output when memory runs short mid-walk: a chunk, a note or a
// stretch's end that cannot be queued is written at its stretch's turn, so
// the output stays whole and in order. This executable replaces operator
// new so that a thread can have its allocations refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <acmatch/detail/split.hpp>
#include "fuzz/checks.hpp"
#include "ordered_output.hpp"

namespace {

// While a thread's `refusing` is set, every other allocation it asks for
// fails, from the first on.
thread_local bool refusing = false;
thread_local unsigned asked = 0;

}  // namespace

void* operator new(std::size_t n) {
    if (refusing && asked++ % 2 == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // operator new above is malloc
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using acmatch::app::ordered_output;
using acmatch::app::output_chunk;

output_chunk chunk_of(const std::string& s) {
    output_chunk c{std::make_unique<char[]>(s.size()), s.size()};
    std::memcpy(c.bytes.get(), s.data(), s.size());
    return c;
}

// Regression: a walk on two cores, short of memory for the queue's own
// bookkeeping (not the output buffers), ended with "out of memory" after
// writing part of its lines.
TEST(ordered_output, chunks_and_ends_that_cannot_be_queued_are_written_at_their_turn) {
    for (const unsigned threads : {1U, 2U, 4U}) {
        const std::size_t stretches = 300;
        const int fd = memory_file("");
        const int notes = memory_file("");
        ordered_output out(fd, 1 << 20);
        std::string expected;
        std::string expected_notes;
        for (std::size_t i = 0; i < stretches; ++i) {
            for (std::size_t k = 0; k < i % 4; ++k) expected += std::to_string(i) + "." + std::to_string(k) + "\n";
            if (i % 7 == 0) expected_notes += "note " + std::to_string(i) + "\n";
        }
        acmatch::detail::run_in_order(stretches, threads, [&](std::size_t i) {
            std::vector<output_chunk> chunks;
            for (std::size_t k = 0; k < i % 4; ++k) chunks.push_back(chunk_of(std::to_string(i) + "." + std::to_string(k) + "\n"));
            const std::string note = "note " + std::to_string(i) + "\n";
            refusing = true;
            for (output_chunk& c : chunks) out.put(i, std::move(c));
            if (i % 7 == 0) out.note(i, notes, note);
            out.finish(i);
            refusing = false;
        });
        EXPECT_EQ(out.error(), 0);
        EXPECT_EQ(file_contents(fd), expected) << threads << " threads";
        EXPECT_EQ(file_contents(notes), expected_notes) << threads << " threads";
        ::close(fd);
        ::close(notes);
    }
}

}  // namespace
