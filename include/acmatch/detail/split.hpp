// Running the walk over one long text on several threads. The text is cut
// into stretches; each is walked by one thread, starting at the root far
// enough before the stretch that it stands at the stretch's first byte in
// the state the whole walk would (see compact_automaton::
// for_each_match_between). Stretches are numbered in text order and claimed
// in that order, so the earliest unfinished stretch always has a thread:
// whoever waits on output of earlier stretches never waits forever.
#pragma once

#include <acmatch/options.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace acmatch::detail {

// CPUs this process may run on (its affinity mask), at least 1.
unsigned usable_cores() noexcept;

// Makes the calling thread's per-thread data now: this library's and the
// C++ runtime's (which throwing an exception needs). In a shared object
// loaded at run time (a Python module) both are made on first use, with
// malloc, and a first std::bad_alloc thrown once memory is gone would
// abort the process instead. Threads that walk call it first.
void prepare_thread() noexcept;

// How a text is cut: a first stretch of `sample` bytes walked alone, whose
// occurrences tell how much work the rest holds, then stretches of about
// `length` bytes (the last one shorter). The length is chosen again for
// each stretch from the occurrences of those walked so far, so a sample
// dense with occurrences does not cut the rest of the text short.
struct split_plan {
    std::size_t sample = 0;  // bytes of the first stretch
    std::size_t length = 0;  // bytes of the first later stretch; 0: the rest is one stretch
    unsigned threads = 1;    // threads for the later stretches
    std::size_t even = 0;    // an even share of the rest: the length where occurrences are few
    std::size_t least = 0;   // no stretch is shorter (the walk before each must stay small beside it)
    bool forced = false;     // every stretch is `length` long

    // Plans the cut of a `size`-byte text for an automaton `max_depth` deep.
    // A forced stretch length (tests) cuts every text; otherwise only work
    // that repays threads is cut: at least 4 MiB of text, or the writing of
    // as many occurrences as the sample promises. Stretches are even shares
    // of the text, or shorter where the occurrences are many.
    static split_plan first(std::size_t size, std::size_t forced_length);
    void plan_rest(std::size_t size, std::size_t sample_occurrences, std::size_t max_depth, unsigned usable,
                   std::size_t forced_length);
    // The length of a stretch where a byte holds `per_byte` occurrences.
    std::size_t length_for(double per_byte) const;
};

// The stretches of a planned text, handed out in order as threads ask: the
// numbers 1, 2, ... and their ranges, each as long as the occurrences seen
// so far (the most recent weighing most) call for.
class stretch_claims {
public:
    stretch_claims(const split_plan& plan, std::size_t size, std::size_t sample_occurrences);

    // The next stretch: its number and [from, to); false when none is left.
    bool claim(std::size_t& number, std::size_t& from, std::size_t& to);
    // A stretch of `bytes` bytes held `occurrences` occurrences.
    void walked(std::size_t bytes, std::size_t occurrences);

private:
    const split_plan plan_;
    const std::size_t size_;   // of the whole text
    std::mutex lock_;          // guards all below
    std::size_t next_ = 0;     // the first byte not yet claimed
    std::size_t number_ = 1;   // the next stretch's number
    double occurrences_ = 0;   // seen, each earlier stretch's halved at every later one
    double bytes_ = 0;         // walked, weighed the same way
};

// Runs work on the calling thread and on `threads` - 1 more: each thread
// calls `start` once (a helper that gets std::bad_alloc there does no
// work: the others claim its share), then `claim_and_work` until it returns
// false (nothing is left to claim).
// Returns when all have finished; rethrows the first exception a call threw
// (the other threads go on claiming and working). When threads, or memory
// for them, cannot be had, those started and the calling one do it all.
template <class start_fn, class claim_and_work_fn>
void run_claimed(unsigned threads, start_fn&& start, claim_and_work_fn&& claim_and_work) {
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto worker = [&](bool helper) {
        prepare_thread();
        if (helper) {
            try {
                start();
            } catch (const std::bad_alloc&) {
                return;  // no memory for this thread's own buffers: the others claim its share
            }
        } else {
            try {
                start();
            } catch (...) {
                const std::lock_guard<std::mutex> hold(error_lock);
                if (!first_error) first_error = std::current_exception();
            }
        }
        for (bool more = true; more;) {
            try {
                more = claim_and_work();
            } catch (...) {
                const std::lock_guard<std::mutex> hold(error_lock);
                if (!first_error) first_error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads > 1 ? threads - 1 : 0);
        for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(worker, true);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    worker(false);
    for (std::thread& h : helpers) h.join();
    if (first_error) std::rethrow_exception(first_error);
}

template <class claim_and_work_fn>
void run_claimed(unsigned threads, claim_and_work_fn&& claim_and_work) {
    run_claimed(threads, [] {}, claim_and_work);
}

// Calls work(i) for i = 0, 1, ..., count - 1 as run_claimed does, each
// thread taking the next unclaimed i.
template <class work_fn>
void run_in_order(std::size_t count, unsigned threads, work_fn&& work) {
    std::atomic<std::size_t> next{0};
    run_claimed(static_cast<unsigned>(std::min<std::size_t>(threads, count)), [&] {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) return false;
        work(i);
        return true;
    });
}

}  // namespace acmatch::detail
