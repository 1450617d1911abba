/*
 * Wraps a shared, constant compact automaton as the public type, and offers walking, counting,
 * saving and loading over it. Walks and counts first turn their input into a text source, a
 * checked range of memory or of a file, or a pipe read to its end. Occurrences then travel in
 * batches through an ordering join to the caller's sink, while counts are filled in directly. The
 * accessors and operations reach the compact automaton through one checked function, so a
 * moved-from object throws instead of being read.
 */
#include <acmatch/automaton.hpp>
#include <acmatch/saved.hpp>

#include <stdexcept>
#include <string>
#include <utility>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/in_order.hpp>
#include <acmatch/detail/pattern_counts.hpp>
#include <acmatch/detail/sources.hpp>
#include <acmatch/detail/walk.hpp>

namespace acmatch {

automaton::automaton(const trie& t, const build_options& options)
    : built_(std::make_shared<const detail::compact_automaton>(t, options)) {}

automaton::automaton(std::span<const std::string_view> patterns, const build_options& options)
    : built_(std::make_shared<const detail::compact_automaton>(detail::build_direct(patterns, options))) {}

// Takes over an automaton that is already built, as the load functions have. A null pointer is not
// refused here; it surfaces as compact_of's logic_error at the first use.
automaton::automaton(std::shared_ptr<const detail::compact_automaton> built) : built_(std::move(built)) {}

// Moving from an automaton empties its shared pointer, which is what the test detects. The
// reference returned owns nothing, so some owner of the compact automaton has to outlive it.
const detail::compact_automaton& detail::compact_of(const automaton& a) {
    if (!a.built_) throw std::logic_error("acmatch: this automaton was moved from; walk the one it was moved to");
    return *a.built_;
}
automaton detail::automaton_of(std::shared_ptr<const compact_automaton> built) { return automaton(std::move(built)); }

std::size_t automaton::pattern_count() const { return detail::compact_of(*this).pattern_count(); }
std::span<const uint32_t> automaton::pattern_lengths() const { return detail::compact_of(*this).pattern_lengths(); }
std::size_t automaton::max_depth() const { return detail::compact_of(*this).max_depth(); }
bool automaton::ascii_case_insensitive() const { return detail::compact_of(*this).ascii_case_insensitive(); }
bool automaton::unicode_case_insensitive() const { return detail::compact_of(*this).unicode_case_insensitive(); }

namespace {

// Occurrences go to the sink in batches of this many: a call per batch
// costs nothing beside the walk, and a batch stays in the near caches.
constexpr std::size_t batch_size = 4096;

// Walks `source` into `sink`: each stretch fills batches of its own, which
// the join hands to the sink in order.
void walk_into(const automaton& a, const detail::text_source& source, match_sink& sink, const walk_options& options) {
    detail::in_order<std::vector<match>> join;
    const auto out = [&sink](std::vector<match>& batch) { sink.take(batch); };
    // Called for a stretch with the function that walks it. A stretch with 10000 occurrences puts
    // two batches of 4096 in the loop and the remaining 1808 after it.
    const auto visit = [&](std::size_t stretch, auto&& walk_stretch) {
        std::vector<match> batch = join.take();
        batch.reserve(batch_size);
        walk_stretch([&](uint64_t start, uint64_t end, int32_t id) {
            batch.push_back({start, end, id});
            if (batch.size() == batch_size) {
                join.put(stretch, std::move(batch), out);
                // The full vector was moved into the join, so the next occurrence needs another
                // one with its room reserved.
                batch = join.take();
                batch.reserve(batch_size);
            }
        });
        if (!batch.empty()) join.put(stretch, std::move(batch), out);
        // Runs for a stretch without occurrences too, since the join has to learn that the stretch
        // is complete; it comes after the last put for the same reason.
        join.finish(stretch, out);
    };
    if (source.fd >= 0) {
        detail::walk_file_source(detail::compact_of(a), source, visit, options.threads);
    } else {
        detail::walk(detail::compact_of(a), source, visit, options.threads);
    }
}

// [from, to) of something of `size` bytes, checked.
std::pair<uint64_t, uint64_t> checked_range(const char* what, uint64_t size, uint64_t from, std::optional<uint64_t> to) {
    // With a size of 10 and no `to`, a `from` of 4 gives [4, 10), a `from` of 10 gives an empty
    // range, and 11 throws. Testing `from` against the end first also rejects reversed ranges.
    const uint64_t end = to.value_or(size);
    if (from > end || end > size) {
        throw std::out_of_range(std::string("acmatch: range [") + std::to_string(from) + ", " + std::to_string(end) +
                                ") lies outside the " + what + ", which has " + std::to_string(size) + " bytes");
    }
    return {from, end};
}

// What walk_file reads of `fd`: a pipe, /proc or /sys to its end, or
// [from, to) of a file of a trusted size (checked against that size).
detail::text_source file_source(int fd, uint64_t from, std::optional<uint64_t> to) {
    uint64_t size = 0;
    // has_trusted_size stands first in the condition because it also fills `size`, which the range
    // check below needs.
    if (!detail::has_trusted_size(fd, size) && !to) {  // a pipe, /proc, /sys: read to its end
        if (from != 0) throw std::out_of_range("acmatch: a file whose size is not known is read from 0 to its end");
        return detail::text_source::pipe(fd);
    }
    const auto [begin, end] = checked_range("file", size, from, to);
    return detail::text_source::file(fd, size).range(begin, end);
}

// Each pattern's count in `source`.
std::vector<uint64_t> counts_in(const automaton& a, const detail::text_source& source, const walk_options& options) {
    // One slot per pattern, starting at zero, so a pattern that never occurs still has an entry.
    std::vector<uint64_t> counts(a.pattern_count());
    detail::count_each(detail::compact_of(a), source, counts, options.threads);
    return counts;
}

}  // namespace

void walk(const automaton& a, std::string_view text, match_sink& sink, const walk_options& options, uint64_t from,
          std::optional<uint64_t> to) {
    // The range is checked before the walk starts, so a bad one throws without the sink having
    // been given anything.
    const auto [begin, end] = checked_range("text", text.size(), from, to);
    walk_into(a, detail::text_source::memory(text).range(begin, end), sink, options);
}

void walk_file(const automaton& a, int fd, match_sink& sink, const walk_options& options, uint64_t from,
               std::optional<uint64_t> to) {
    walk_into(a, file_source(fd, from, to), sink, options);
}

std::vector<uint64_t> count_per_pattern(const automaton& a, std::string_view text, const walk_options& options,
                                        uint64_t from, std::optional<uint64_t> to) {
    const auto [begin, end] = checked_range("text", text.size(), from, to);
    return counts_in(a, detail::text_source::memory(text).range(begin, end), options);
}

std::vector<uint64_t> count_per_pattern_in_file(const automaton& a, int fd, const walk_options& options, uint64_t from,
                                                std::optional<uint64_t> to) {
    return counts_in(a, file_source(fd, from, to), options);
}

std::vector<match> find_all(const automaton& a, std::string_view text, const walk_options& options) {
    struct gathering final : match_sink {
        std::vector<match> all;
        // Appending is enough to keep the result in the walk's order, because the join hands
        // batches over in order. The vector grows with the number of occurrences, unlike a walk
        // into a sink that drops them.
        void take(std::span<const match> batch) override { all.insert(all.end(), batch.begin(), batch.end()); }
    } sink;
    walk(a, text, sink, options);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // vector would be copied.
    return std::move(sink.all);
}

std::string save_bytes(const automaton& a) { return detail::save_bytes(detail::compact_of(a)); }
std::size_t saved_size(const automaton& a) { return detail::saved_size(detail::compact_of(a)); }
void save_bytes(const automaton& a, std::span<char> out) { detail::save_bytes(detail::compact_of(a), out); }

automaton load_bytes(std::string_view bytes, const build_options& options) {
    return detail::automaton_of(std::make_shared<const detail::compact_automaton>(detail::load_bytes(bytes, options)));
}

// The automaton goes on reading `bytes` after this returns, so `keep` is passed along as the owner
// that holds them alive. The Python module's hold() makes such an owner from a bytes object.
automaton load_bytes_in_place(std::string_view bytes, std::shared_ptr<const void> keep, const build_options& options) {
    return detail::automaton_of(std::make_shared<const detail::compact_automaton>(
        detail::load_bytes_in_place(bytes, std::move(keep), options)));
}

}  // namespace acmatch
