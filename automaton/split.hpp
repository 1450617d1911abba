// Running the walk over one long text on several threads. The text is cut
// into stretches; each is walked by one thread, starting at the root far
// enough before the stretch that it stands at the stretch's first byte in
// the state the whole walk would (see compact_automaton::
// for_each_match_between). Stretches are numbered in text order and claimed
// in that order, so the earliest unfinished stretch always has a thread:
// whoever waits on output of earlier stretches never waits forever.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cores() noexcept;

// Makes the calling thread's per-thread data now: this library's and the
// C++ runtime's (which throwing an exception needs). In a shared object
// loaded at run time (a Python module) both are made on first use, with
// malloc, and a first std::bad_alloc thrown once memory is gone would
// abort the process instead. Threads that walk call it first.
void prepare_thread() noexcept;

// How a text is cut: a first stretch of `sample` bytes walked alone, whose
// occurrences tell how much work the rest holds, then stretches of `length`
// bytes (the last one shorter).
struct split_plan {
    std::size_t sample = 0;  // bytes of the first stretch
    std::size_t length = 0;  // bytes of each later stretch; 0: the rest is one stretch
    unsigned threads = 1;    // threads for the later stretches

    // Plans the cut of a `size`-byte text for an automaton `max_depth` deep.
    // A forced stretch length (tests) cuts every text; otherwise only work
    // that repays threads is cut: at least 4 MiB of text, or the writing of
    // as many occurrences as the sample promises. Stretches are even shares
    // of the text, or shorter where the sample promises many lines.
    static split_plan first(std::size_t size, std::size_t forced_length);
    void plan_rest(std::size_t size, std::size_t sample_occurrences, std::size_t max_depth, unsigned usable,
                   std::size_t forced_length);
};

// Calls work(i) for i = 0, 1, ..., count - 1: on the calling thread and on
// `threads` - 1 more, each taking the next unclaimed i. Returns when all
// have finished; rethrows the first exception a call threw (the others
// still run their claimed work to the end or their own exception).
template <class work_fn>
void run_in_order(std::size_t count, unsigned threads, work_fn&& work) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto worker = [&] {
        prepare_thread();
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                work(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(error_lock);
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads > 1 ? threads - 1 : 0);
    try {
        for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(worker);
    } catch (const std::system_error&) {
        // No more threads to be had: those started, and this one, do it all.
    }
    worker();
    for (std::thread& h : helpers) h.join();
    if (first_error) std::rethrow_exception(first_error);
}
