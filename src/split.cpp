#include <acmatch/detail/split.hpp>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>

namespace acmatch::detail {

namespace {

// The sample is walked before any thread starts, so it is kept short: at
// 64 KiB it was 6 % of a 1 MB text of dense occurrences.
constexpr std::size_t sample_bytes = std::size_t{16} << 10U;
constexpr std::size_t shortest_stretch = std::size_t{64} << 10U;
constexpr std::size_t least_work = std::size_t{4} << 20U;  // in bytes walked
// Writing one line costs about as much as walking this many bytes.
constexpr std::size_t bytes_per_line = 8;
// Each thread gets about this many stretches, so that one slow stretch
// does not hold the others up at the end.
constexpr std::size_t stretches_per_thread = 8;
// A stretch with many occurrences is cut shorter, to about this many lines:
// the lines a thread formats ahead of the writer then wait in its near
// caches instead of going out to memory and back. On two cores, against
// stretches of 64 KiB, this took dense output (ten lines a byte) from 0.78
// to 0.68 of the one-core time, and 131,072 lines measured worse than both.
constexpr double lines_per_stretch = 32768;
constexpr std::size_t shortest_busy_stretch = std::size_t{4} << 10U;

}  // namespace

split_plan split_plan::first(std::size_t size, std::size_t forced_length) {
    split_plan p;
    p.sample = std::min(size, forced_length > 0 ? forced_length : sample_bytes);
    return p;
}

void split_plan::plan_rest(std::size_t size, std::size_t sample_occurrences, std::size_t max_depth, unsigned usable,
                           std::size_t forced_length) {
    const std::size_t rest = size - sample;
    threads = std::max(usable, 1U);
    if (forced_length > 0) {
        forced = true;
        length = forced_length < rest ? forced_length : 0;
        return;
    }
    // Occurrences in the rest, at the sample's rate.
    const double per_byte = sample == 0 ? 0.0 : static_cast<double>(sample_occurrences) / static_cast<double>(sample);
    const double work = static_cast<double>(rest) * (1.0 + per_byte * bytes_per_line);
    if (threads < 2 || work < static_cast<double>(least_work)) return;
    even = std::max(rest / (std::size_t{threads} * stretches_per_thread), shortest_stretch);
    least = max_depth * 16;
    const std::size_t len = length_for(per_byte);
    length = len < rest ? len : 0;
}

std::size_t split_plan::length_for(double per_byte) const {
    if (forced) return length;
    std::size_t len = even;
    if (per_byte * static_cast<double>(len) > lines_per_stretch) {
        len = std::max(shortest_busy_stretch, static_cast<std::size_t>(lines_per_stretch / per_byte));
    }
    return std::max(len, least);
}

stretch_claims::stretch_claims(const split_plan& plan, std::size_t size, std::size_t sample_occurrences)
    : plan_(plan),
      size_(size),
      next_(plan.sample),
      occurrences_(static_cast<double>(sample_occurrences)),
      bytes_(static_cast<double>(plan.sample)) {}

bool stretch_claims::claim(std::size_t& number, std::size_t& from, std::size_t& to) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (next_ >= size_) return false;
    const double per_byte = bytes_ > 0 ? occurrences_ / bytes_ : 0.0;
    const std::size_t length = plan_.length_for(per_byte);
    number = number_++;
    from = next_;
    to = size_ - from > length ? from + length : size_;
    next_ = to;
    return true;
}

void stretch_claims::walked(std::size_t bytes, std::size_t occurrences) {
    const std::lock_guard<std::mutex> hold(lock_);
    occurrences_ = occurrences_ / 2 + static_cast<double>(occurrences);
    bytes_ = bytes_ / 2 + static_cast<double>(bytes);
}

unsigned usable_cores() noexcept {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void prepare_thread() noexcept {
    // One per-thread variable of this library brings in the whole block of
    // them; std::uncaught_exceptions reads the runtime's. Its result is
    // stored, or the call (declared pure) would be left out.
    static thread_local std::atomic<int> touched{0};
    touched.store(std::uncaught_exceptions() + 1, std::memory_order_relaxed);
}

}  // namespace acmatch::detail
