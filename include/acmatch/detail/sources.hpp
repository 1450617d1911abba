// One walk over many sources: the texts of a column, the files of a
// command line, the blocks of a Dask task. The program's file mode, the
// library's walk_file, the Python module's find_in_texts and find_in_file,
// and acmatch.dask's blocks all come here (a single file through
// walk_file_source); walk() (walk.hpp) walks each source.
//
//   walk_sources(a, count, size_of, open, visit, threads, stops)
//
// Sources 0, 1, ..., count - 1 are opened by open(i) (an opened_text; a
// file's failure thrown there, read_failed or file_shrank, is that source's
// failure) and walked as walk() walks one: none runs into the next, each
// counts offsets from its own start. Their calls reach the caller through
// numbered parts, as walk()'s stretches do: visit(p, walk_part) is called
// once for each part p = 0, 1, 2, ... (contiguous, whatever fails), on the
// calling thread or another, several at once; walk_part(on_match, on_end)
// there calls
//
//   on_match(i, start, end, id)  for each occurrence of source i in the part
//   on_end(i, failure)           once for each source, after all its
//                                occurrences: failure null when it was read
//                                to its end (or stopped), else why it failed
//
// so that parts put end to end in number order give each source's
// occurrences, then its end, source after source. A source that fails gives
// the occurrences found before the failure was seen (a stretch already
// being walked on another thread may add some of its own), then its
// failure, and the walk goes on with the next one. Any other exception (out
// of memory; one thrown by the caller's functions) ends the whole walk and
// reaches the caller, who must then stop waiting on parts.
//
// How the sources share the threads: a source of big_text_bytes or more
// (as size_of(i) foretells it) is walked alone, cut over every thread; the
// smaller ones between two big ones go to the threads in groups of about
// group_bytes, a part each, one source after another on the group's thread.
//
// Lines: walk_sources<true> walks each source whose text_source says
// whole_lines with walk_line_windows (line_walk.hpp), on one thread, and
// hands each window on as on_match(i, window); the others as above.
//
// Stopping, without exceptions: with `stops`, the caller may stop source i
// (stops->stop(i), from on_match) or every source (stop_all); a stopped
// source's walk ends at its next piece or stretch (its end still comes),
// and a source stopped before it was opened is not opened at all (no calls).
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/line_walk.hpp>
#include <acmatch/detail/split.hpp>
#include <acmatch/detail/text_source.hpp>
#include <acmatch/detail/walk.hpp>

namespace acmatch::detail {

// Stop requests for walk_sources: one flag a source.
class source_stops {
public:
    explicit source_stops(std::size_t count) : flags_(count) {}
    void stop(std::size_t source) { flags_[source].store(true, std::memory_order_relaxed); }
    void stop_all() {
        all_.store(true, std::memory_order_relaxed);
        for (std::atomic<bool>& f : flags_) f.store(true, std::memory_order_relaxed);
    }
    bool stopped(std::size_t source) const { return flags_[source].load(std::memory_order_relaxed); }
    bool all_stopped() const { return all_.load(std::memory_order_relaxed); }
    const std::atomic<bool>* flag(std::size_t source) const { return &flags_[source]; }

    // Whether a source that runs out of memory (std::bad_alloc) fails
    // alone, "out of memory" its failure, and the walk goes on with the
    // others (the program's file mode: one file's long line or greedy
    // decompressor does not end the run). Otherwise it ends the walk.
    bool out_of_memory_fails_alone = false;

private:
    std::vector<std::atomic<bool>> flags_;
    std::atomic<bool> all_{false};
};

// Sources at least this long are cut over every thread; shorter ones are
// walked whole, many to a thread.
inline constexpr std::size_t big_text_bytes = std::size_t{4} << 20U;

namespace sources {

// "out of memory" as a source's own failure, when `e` is std::bad_alloc.
inline std::optional<file_failure> memory_failure_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return file_failure{ENOMEM, "out of memory", e};
    } catch (...) {
        return std::nullopt;
    }
}

// Small sources go to a thread in groups of about this many bytes, and at
// most this many sources.
inline constexpr std::size_t group_bytes = std::size_t{64} << 10U, group_sources = 4096;

// Source `i` (whole lines, of known size) cut at line ends and walked by
// lines on `threads` threads, stretch k in part first + k; with
// source.line_numbers, each stretch counts its line feeds first and takes
// those of the stretches before it (which, claimed in order, are counted
// or being counted). Sets `parts` to the stretches' count.
template <class visit_fn, class caught_fn>
void walk_line_stretches(const compact_automaton& a, const text_source& source, std::size_t i, visit_fn& visit,
                         std::size_t first, unsigned threads, std::atomic<std::size_t>& parts, caught_fn& caught,
                         source_stops* stops) {
    const std::vector<uint64_t> cuts = line_cuts(source, std::size_t{threads} * 4);
    const std::size_t count = cuts.size() - 1;
    std::vector<uint64_t> feeds(count);
    std::unique_ptr<std::atomic<bool>[]> counted(new std::atomic<bool>[count]);
    for (std::size_t k = 0; k < count; ++k) counted[k].store(false);
    parts.store(count);
    // A stretch publishes its count on every path (0 when it fails, or
    // when the caller's visit throws before the walk), so none waits for ever.
    const auto publish = [&](std::size_t k, uint64_t n) {
        if (counted[k].load()) return;
        feeds[k] = n;
        counted[k].store(true, std::memory_order_release);
        counted[k].notify_all();
    };
    run_in_order(count, threads, [&](std::size_t k) {
        try {
            visit(first + k, [&](auto&& on_match, auto&&) {
                const text_source part = text_part(source, cuts[k], cuts[k + 1]);
                try {
                    uint64_t before = 0;
                    publish(k, source.line_numbers ? count_line_feeds_in(part) : 0);
                    for (std::size_t j = 0; source.line_numbers && j < k; ++j) {
                        counted[j].wait(false, std::memory_order_acquire);
                        before += feeds[j];
                    }
                    auto each_window = [&](const line_window& w) { on_match(i, w); };
                    if (!part.stopped()) walk_line_windows(a, part, source.need, window_call(each_window), cuts[k], before);
                } catch (...) {
                    publish(k, 0);
                    caught(k);
                    if (stops != nullptr) stops->stop(i);
                }
            });
        } catch (...) {
            publish(k, 0);
            throw;
        }
        publish(k, 0);  // a visit that did not walk (the caller's own choice)
    });
}

// Source `i` walked on `threads` threads, its stretches as parts first,
// first + 1, ... and its end in the part after them; returns the parts used.
// visit_stretches(visit_part) calls visit_part(p, walk_part) for each part.
template <bool with_lines, class open_fn, class visit_fn>
std::size_t walk_one(const compact_automaton& a, std::size_t i, open_fn& open, visit_fn& visit, std::size_t first,
                     unsigned threads, source_stops* stops) {
    if (stops != nullptr && stops->stopped(i)) {  // nothing to walk; its part still comes
        visit(first, [](auto&&, auto&&) {});
        return 1;
    }
    std::atomic<bool> own_stop{false};
    std::mutex lock;  // guards failure and failed_at
    std::optional<file_failure> failure;
    std::size_t failed_at = SIZE_MAX;
    // A failure of the file's own ends the walk: no stretch is begun after
    // it, and the earliest one's is kept.
    const auto fail = [&](std::size_t stretch, file_failure&& f) {
        const std::lock_guard<std::mutex> hold(lock);
        if (stretch < failed_at) {
            failed_at = stretch;
            failure = std::move(f);
        }
        own_stop.store(true, std::memory_order_relaxed);
    };
    const auto caught = [&](std::size_t stretch) {
        std::optional<file_failure> f = failure_of(std::current_exception());
        if (!f && stops != nullptr && stops->out_of_memory_fails_alone) f = memory_failure_of(std::current_exception());
        if (!f) throw;
        fail(stretch, std::move(*f));
    };
    std::atomic<std::size_t> parts{0};
    try {
        opened_text opened = open(i);
        text_source& source = opened.source();
        // The walk watches the caller's flag, which a failure sets too, or its own.
        source.stop = stops != nullptr ? stops->flag(i) : &own_stop;
        const auto each_stretch = [&](std::size_t stretch, auto&& walk_stretch) {
            std::size_t seen = parts.load();
            while (seen < stretch + 1 && !parts.compare_exchange_weak(seen, stretch + 1)) {
            }
            visit(first + stretch, [&](auto&& on_match, auto&&) {
                try {
                    walk_stretch([&](uint64_t start, uint64_t end, int32_t id) { on_match(i, start, end, id); });
                } catch (...) {
                    caught(stretch);
                    if (stops != nullptr) stops->stop(i);
                }
            });
        };
        if constexpr (with_lines) {
            // The caller's calls go through one type (occurrence_call,
            // window_call), so these walks are compiled once whoever calls.
            if (source.whole_lines && source.lines_in_stretches && !source.stream && threads > 1 &&
                source.size >= big_text_bytes) {
                walk_line_stretches(a, source, i, visit, first, threads, parts, caught, stops);
            } else if (source.whole_lines) {
                parts.store(1);
                visit(first, [&](auto&& on_match, auto&&) {
                    try {
                        auto each_window = [&](const line_window& w) { on_match(i, w); };
                        walk_line_windows(a, source, source.need, window_call(each_window));
                    } catch (...) {
                        caught(0);
                        if (stops != nullptr) stops->stop(i);
                    }
                });
            } else {
                const auto erased = [&](std::size_t stretch, auto&& walk_stretch) {
                    each_stretch(stretch, [&](auto&& fn) { walk_stretch(occurrence_call(fn)); });
                };
                walk(a, source, erased, threads);
            }
        } else {
            walk(a, source, each_stretch, threads);
        }
    } catch (...) {
        // Opening failed, or the walk's first stretch did before any part.
        caught(parts.load());
    }
    const std::size_t used = parts.load();
    visit(first + used, [&](auto&&, auto&& on_end) { on_end(i, failure ? &*failure : nullptr); });
    return used + 1;
}

}  // namespace sources

template <bool with_lines = false, class size_fn, class open_fn, class visit_fn>
void walk_sources(const compact_automaton& a, std::size_t count, size_fn&& size_of, open_fn&& open,
                  visit_fn&& visit, unsigned threads = 0, source_stops* stops = nullptr) {
    const unsigned usable = threads > 0 ? threads : usable_cores();
    std::size_t part = 0;
    std::vector<std::size_t> firsts;  // of the groups of small sources waiting, and one past the last
    const auto walk_groups = [&] {
        if (firsts.size() < 2) return;
        run_in_order(firsts.size() - 1, usable, [&](std::size_t g) {
            // Each source of the group on this thread, its calls all in the group's part.
            visit(part + g, [&](auto&& on_match, auto&& on_end) {
                for (std::size_t i = firsts[g]; i < firsts[g + 1]; ++i) {
                    const auto in_part = [&](std::size_t, auto&& walk_part) { walk_part(on_match, on_end); };
                    (void)sources::walk_one<with_lines>(a, i, open, in_part, 0, 1, stops);
                }
            });
        });
        part += firsts.size() - 1;
        firsts.clear();
    };
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stops != nullptr && stops->all_stopped()) break;
        const uint64_t size = size_of(i);
        if (size >= big_text_bytes) {
            if (!firsts.empty()) firsts.push_back(i);
            walk_groups();
            part += sources::walk_one<with_lines>(a, i, open, visit, part, usable, stops);
            continue;
        }
        if (firsts.empty() || bytes >= sources::group_bytes || i - firsts.back() >= sources::group_sources) {
            firsts.push_back(i);
            bytes = 0;
        }
        bytes += size;
    }
    if (!firsts.empty()) firsts.push_back(count);
    walk_groups();
}

// One file's text (`source`, its fd open until this returns) through
// walk_sources, alone over up to `threads` threads: visit(p, walk_stretch)
// as walk() calls it (a last part holds nothing: the file's end). A failure
// of the file's own stops its other stretches and is thrown once every
// occurrence before it was handed over: read_failed, file_shrank or
// bad_data.
template <class visit_fn>
void walk_file_source(const compact_automaton& a, const text_source& source, visit_fn&& visit, unsigned threads = 0) {
    std::optional<file_failure> failed;
    walk_sources(
        a, 1, [](std::size_t) { return UINT64_MAX; }, [&](std::size_t) { return opened_text(source); },
        [&](std::size_t p, auto&& walk_part) {
            visit(p, [&](auto&& fn) {
                walk_part([&fn](std::size_t, uint64_t start, uint64_t end, int32_t id) { fn(start, end, id); },
                          [&failed](std::size_t, const file_failure* f) {
                              if (f != nullptr) failed = *f;
                          });
            });
        },
        threads);
    if (!failed) return;
    if (failed->thrown) std::rethrow_exception(failed->thrown);
    if (failed->error != 0) throw read_failed(failed->error);
    throw file_shrank{};
}

// Every occurrence in each of `texts` (in memory), as walk_sources gives
// them: visit(p, walk_part), walk_part(fn) calling fn(row, start, end, id),
// `row` the text's index; parts in number order give every text's
// occurrences in row order.
template <class visit_fn>
void walk_texts(const compact_automaton& a, std::span<const std::string_view> texts, visit_fn&& visit,
                unsigned threads = 0) {
    walk_sources(
        a, texts.size(), [&](std::size_t row) { return texts[row].size(); },
        [&](std::size_t row) { return opened_text(text_source::memory(texts[row])); },
        [&](std::size_t p, auto&& walk_part) {
            visit(p, [&](auto&& fn) { walk_part(fn, [](std::size_t, const file_failure*) {}); });
        },
        threads);
}

}  // namespace acmatch::detail
