// The one way a text is walked. The program, the library's public walk
// (automaton.hpp), the Python module and, through it, acmatch.dask all call
// walk(automaton, source, visit, threads) below; everything it decides is
// decided here:
//
//   source (text_source.hpp)      what is read: bytes in memory, a byte range
//                                 of a file read in pieces, or a pipe read to
//                                 its end
//   trie or compact copy          compact_copy_for (walk_choice.hpp)
//   table, prefilter, halves      inside compact_automaton's walk
//   stretches over threads        split_walk_between (split.hpp)
//   pieces and their lead-in      for_each_match_in_pieces, walk_stream: one
//                                 rule, lead_in_of(a) bytes before each
//   Unicode case folding          walk_window: each piece folded on its own
//
// and it hands the occurrences to the caller's visitor, stretch by stretch:
// visit(i, walk) is called once for each stretch i = 0, 1, 2, ... in text
// order, on the calling thread or on another, several at a time; walk(fn)
// there calls fn(start, end, id) for every occurrence ending in stretch i
// (start and end offsets of the text: the occurrence is [start, end)), in
// the program's order: by end; at one end, longer patterns first; ids of
// one pattern text ascending. Stretches put end to end in number order give
// the whole walk's calls; putting them back in order is the caller's join
// (in_order.hpp).
//
// The names of ranges, used the same way everywhere:
//   text     all the bytes offsets count from (a token, a file, a buffer)
//   range    the part [from, to) a caller asks for; occurrences ending in
//            (from, to], and the empty pattern's at 0 when from is 0
//   stretch  a part of a range walked by one thread
//   piece    a part of a stretch read from a file at once
//   block    a part of a file given to one Dask task (acmatch.dask)
#pragma once

#include <acmatch/options.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/per_thread.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/forced.hpp>
#include <acmatch/detail/in_order.hpp>
#include <acmatch/detail/longest.hpp>
#include <acmatch/detail/pointer_walk.hpp>
#include <acmatch/detail/split.hpp>
#include <acmatch/detail/text_source.hpp>
#include <acmatch/detail/walk_choice.hpp>
#include <acmatch/trie.hpp>

namespace acmatch::detail {

// Pieces this long keep the buffers in the caches; an automaton deeper than
// a sixteenth of that gets pieces of 16 lead-ins, so the lead-in stays small.
inline constexpr std::size_t usual_piece_bytes = std::size_t{256} << 10U;
inline std::size_t piece_bytes_for(const compact_automaton& a) {
    return std::max<std::size_t>(usual_piece_bytes, 16 * a.max_depth());
}

// The compact copy that walks `text` over `t`, with the table and prefilter
// choose_walk picks for them; or nothing, for a walk over the trie's own
// pointers: a text too short to repay the copy, an empty trie, or no
// memory for the copy (it only speeds things up).
inline std::optional<compact_automaton> compact_copy_for(const trie& t, std::size_t text_bytes,
                                                         const build_options& options = {}) {
    std::optional<compact_automaton> copy;
    if (t.root == nullptr) return copy;
    const walk_choice choice = choose_walk(t.node_count(), text_bytes, options);
    if (!choice.compact) return copy;
    try {
        copy.emplace(t, choice);
    } catch (const std::bad_alloc&) {
    }
    return copy;
}

// The calls for_each_match(t, text, fn) makes, over the walk choose_walk
// picks for this text (compact_copy_for), in one stretch.
template <class on_match_fn>
void find_all(const trie& t, std::string_view text, on_match_fn&& on_match, const build_options& options = {}) {
    if (const auto copy = compact_copy_for(t, text.size(), options)) {
        copy->for_each_match(text, on_match);
    } else {
        for_each_match(t, text, on_match);
    }
}

// The bytes a walk of a part of a text reads before it, so that it stands
// there as the whole walk would: the most an occurrence spans (at least
// one, so that nothing at the part's first byte is reported twice); when
// folding by Unicode, 3 more, so that a character cut at the start cannot
// reach an occurrence; for whole words, word_lead_in more, for the
// character before an occurrence. And the bytes read after it: for whole
// words, the character after an occurrence; when folding by Unicode, the
// rest of a character cut at the part's end, so that it folds as in the
// whole text.
inline std::size_t lead_in_of(const compact_automaton& a) {
    return std::max<std::size_t>(a.max_text_length(), 1) + (a.unicode_case_insensitive() ? cut_character_bytes : 0) +
           (a.whole_words() ? word_lead_in : 0);
}
inline std::size_t lead_out_of(const compact_automaton& a) {
    return std::max<std::size_t>(a.whole_words() ? word_lead_out : 0,
                                 a.unicode_case_insensitive() ? cut_character_bytes : 0);
}

// The occurrences a.for_each_match_between(window, from, to, ·) reports, as
// fn(start, end, id) with offsets of `window`. When `a` folds case by
// Unicode and folding changes a character of the window, the walk runs
// over the window's folding (case_fold.hpp) and its offsets are mapped back
// (an occurrence with no place in the window is dropped); the window must
// then begin lead_in_of(a) bytes before `from` where the text does. Any
// other window is walked as it is.
template <class on_match_fn>
void walk_window(const compact_automaton& a, std::string_view window, std::size_t from, std::size_t to,
                 on_match_fn&& fn) {
    const std::span<const uint32_t> lengths = a.pattern_lengths();
    folded_text& folded = per_thread<folded_text, folded_tag>();
    // One walk either way, so that each caller's function is compiled into
    // the walk's batches once.
    const folded_text* mapped = nullptr;
    std::string_view text = window;
    const bool at_start = from == 0;
    if (a.unicode_case_insensitive() && folded.fold(window)) {
        mapped = &folded;
        text = folded.text();
        from = folded.folded(from);
        to = folded.folded(to);
    }
    a.for_each_match_between(text, from, to, [&fn, lengths, mapped, at_start](std::size_t end, int32_t id) {
        std::size_t start = end - lengths[static_cast<std::size_t>(id)];
        if (mapped == nullptr) {
            fn(start, end, id);
        } else if ((end > 0 || at_start) && mapped->place(start, end)) {
            // (A `from` inside a character that starts the window folds to
            // 0, where the walk would report the empty pattern: not its.)
            fn(start, end, id);
        }
    });
}

// The start of each line of `window` (whole lines) that holds an
// occurrence, ascending, appended to `starts`: a.lines_holding, over the
// window's folding where Unicode folding changes it. Folding keeps every
// line feed, so its lines are the window's, one for one; a line whose
// folding is its own bytes is decided there, and one that folding changes
// is walked whole (walk_window), since an occurrence there may have no
// place in the window. With whole words and the empty pattern, every
// occurrence is looked at.
inline void lines_holding_occurrences(const compact_automaton& a, std::string_view window, std::vector<std::size_t>& starts) {
    if (a.whole_words() && a.finds_empty()) {
        // The empty pattern occurs only between non-word characters: each
        // occurrence's line taken (they come by end, so lines in order).
        const std::size_t first = starts.size();
        const bool last_ends = window.ends_with('\n');  // an occurrence at its end is the next window's
        walk_window(a, window, 0, window.size(), [&](std::size_t start, std::size_t, int32_t) {
            if (start == window.size() && last_ends) return;
            const std::size_t feed_before = start == 0 ? std::string_view::npos : window.rfind('\n', start - 1);
            const std::size_t line = feed_before == std::string_view::npos ? 0 : feed_before + 1;
            if (starts.size() == first || starts.back() < line) starts.push_back(line);
        });
        return;
    }
    folded_text& folded = per_thread<folded_text, folded_tag>();
    if (!a.unicode_case_insensitive() || !folded.fold(window)) {
        a.lines_holding(window, starts);
        return;
    }
    std::vector<std::size_t> lines;  // the folding's line starts
    a.lines_holding(folded.text(), lines);
    std::vector<std::size_t> kept, changed;  // the window's starts of lines folding keeps, and changes
    for (const std::size_t line : lines) {
        std::size_t w = line, same = line;
        (void)folded.place(w, same);  // a line's start is no change's inside
        const std::size_t end = std::min(window.find('\n', w), window.size());
        (folded.changes_between(w, end) ? changed : kept).push_back(w);
    }
    // The lines folding changes, each walked whole (the folded buffer is walk_window's now).
    for (const std::size_t w : changed) {
        const std::size_t end = std::min(window.find('\n', w), window.size());
        bool holds = false;
        walk_window(a, window.substr(w, end - w), 0, end - w, [&](std::size_t, std::size_t, int32_t) { holds = true; });
        if (holds) kept.push_back(w);
    }
    std::sort(kept.begin(), kept.end());
    starts.insert(starts.end(), kept.begin(), kept.end());
}

// The occurrences a.for_each_match_between(text, from, to, ·) reports, as
// fn(start, end, id), over a text read a piece at a time: read(begin, end)
// returns a view of the text's bytes [begin, end), valid until the next
// read. Each piece of up to `piece` bytes is read with lead_in_of(a) bytes
// before it and lead_out_of(a) after it (up to the text's `size`) and
// walked from the root there (walk_window), so the walk stands at the
// piece as the whole walk would.
// With `stop` set (text_source::stop), it ends after the piece that set it;
// with `first_piece`, the pieces start that long and double up to `piece`,
// so that a walk likely to stop at its first occurrence reads little more.
template <class read_fn, class on_match_fn>
void for_each_match_in_pieces(const compact_automaton& a, std::size_t from, std::size_t to, std::size_t size,
                              read_fn&& read, on_match_fn&& on_match, std::size_t piece,
                              const std::atomic<bool>* stop = nullptr, std::size_t first_piece = 0) {
    if (piece == 0) throw std::invalid_argument("for_each_match_in_pieces: the piece size must be at least 1 byte");
    const std::size_t lead_in = lead_in_of(a);
    const std::size_t lead_out = lead_out_of(a);
    if (from == 0 && to == 0) {  // nothing to walk, but an empty pattern occurs at 0: for whole
        // words, only before a character that is no word character, so it is read too
        walk_window(a, read(0, std::min<std::size_t>(lead_out, size)), 0, 0, on_match);
        return;
    }
    std::size_t next = first_piece > 0 ? std::min(first_piece, piece) : piece;
    for (std::size_t at = from; at < to; next = std::min(piece, 2 * next)) {
        const std::size_t end = std::min(to, at + next);
        const std::size_t lead = std::min(at, lead_in);
        const std::size_t base = at - lead;
        const std::size_t after = std::min<std::size_t>(end + lead_out, std::max<std::size_t>(end, size));
        walk_window(a, read(base, after), lead, end - base,
                    [&on_match, base](std::size_t s, std::size_t e, int32_t id) { on_match(base + s, base + e, id); });
        at = end;
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
    }
}

// Every occurrence in what stream `source` holds (its fd from where it
// stands, or its reader) to its end, as
// on_match(start, end, id), offsets counted from there, in the walk's
// order: `piece` bytes are read at a time after the lead-in
// (lead_in_of(a)) kept from the ones before; for whole words, the last
// word_lead_out bytes read are walked with the next piece, once the
// character after them is known. Returns the bytes read. Throws
// read_failed when a read fails. With `stop` set, it ends after the piece
// that set it.
template <class on_match_fn>
uint64_t walk_stream(const compact_automaton& a, const text_source& source, std::size_t piece, on_match_fn&& on_match,
                     const std::atomic<bool>* stop = nullptr) {
    const std::size_t lead = lead_in_of(a);
    const std::size_t hold = lead_out_of(a);
    std::vector<char>& buffer = per_thread<std::vector<char>, stream_buffer_tag>();
    if (buffer.size() < lead + hold + piece) buffer.resize(lead + hold + piece);
    uint64_t base = 0;       // the stream's offset of buffer[0]
    std::size_t walked = 0;  // buffer bytes already walked: the lead-in of the next piece
    std::size_t have = 0;    // buffer bytes read
    for (;;) {
        const std::size_t got = read_stream(source, buffer.data() + have, lead + hold + piece - have);
        have += got;
        const std::size_t upto = got == 0 ? have : have - std::min(have, hold);  // walked this time
        // At the stream's end even an empty stream holds the empty
        // pattern's occurrence at 0.
        if (upto > walked || (got == 0 && base + upto == 0)) {
            walk_window(a, std::string_view(buffer.data(), have), walked, upto,
                        [&on_match, base](std::size_t s, std::size_t e, int32_t id) { on_match(base + s, base + e, id); });
            if (source.after_window != nullptr) source.after_window();
        }
        if (got == 0 || (stop != nullptr && stop->load(std::memory_order_relaxed))) return base + have;
        const std::size_t keep = std::min(lead, upto);
        std::memmove(buffer.data(), buffer.data() + upto - keep, keep + have - upto);
        base += upto - keep;
        have = keep + have - upto;
        walked = keep;
    }
}

// fn, counting its calls in `n`; a walk that counts occurrences without
// handing them over adds their number by counted().
template <class fn_type>
class calls_counted {
public:
    calls_counted(fn_type& fn, std::size_t& n) : fn_(fn), n_(n) {}
    template <class... found>
    void operator()(found... f) {
        ++n_;
        fn_(f...);
    }
    void counted(std::size_t occurrences) { n_ += occurrences; }

private:
    fn_type& fn_;
    std::size_t& n_;
};

// A text of `size` bytes cut into stretches that threads walk at once:
// between(from, to, fn) must make the calls walk_window(a, text, from, to,
// fn) would. The first stretch is a sample walked alone; only
// when the rest holds work enough (see split_plan) do threads start, each
// calling start() first (see run_claimed).
// With `stop` set, no stretch is begun after it.
template <class between_fn, class visit_fn, class start_fn>
void split_walk_between(const compact_automaton& a, std::size_t size, between_fn&& between, visit_fn&& visit,
                        unsigned threads, start_fn&& start, const std::atomic<bool>* stop = nullptr) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(std::memory_order_relaxed); };
    const auto stretch = [&between](std::size_t from, std::size_t to) {
        return [&between, from, to](auto&& fn) { between(from, to, fn); };
    };
    const std::size_t forced_length = forced().stretch_bytes;
    split_plan plan = split_plan::first(size, forced_length);
    std::size_t seen = 0;
    visit(std::size_t{0}, [&](auto&& fn) { between(std::size_t{0}, plan.sample, calls_counted(fn, seen)); });
    if (plan.sample == size || stopped()) return;
    plan.plan_rest(size, seen, a.max_text_length(), threads > 0 ? threads : usable_cores(), forced_length);
    if (plan.length == 0) {
        visit(std::size_t{1}, stretch(plan.sample, size));
        return;
    }
    stretch_claims claims(plan, size, seen);
    run_claimed(plan.threads, start, [&] {
        std::size_t number = 0, from = 0, to = 0;
        if (stopped() || !claims.claim(number, from, to)) return false;
        std::size_t found = 0;
        visit(number, [&](auto&& fn) { between(from, to, calls_counted(fn, found)); });
        claims.walked(to - from, found);
        return true;
    });
}

// fn(start, end, id) from the walks' on_match(end, id).
template <class fn_type>
auto with_starts(std::span<const uint32_t> lengths, fn_type& fn) {
    return [&fn, lengths](uint64_t end, int32_t id) { fn(end - lengths[static_cast<std::size_t>(id)], end, id); };
}

// The calls walk_window(a, text, from, to, fn) would make over `source`'s
// text (offsets of the text), read from its file in pieces or from memory,
// as suits it; for several threads at once. Folding by Unicode, a text in
// memory is walked in pieces too, each folded on its own.
class range_walker {
public:
    range_walker(const compact_automaton& a, const text_source& source) : a_(a), source_(source) {
        const std::size_t forced_piece = forced().piece_bytes;
        piece_ = source.piece > 0 ? source.piece : forced_piece > 0 ? forced_piece : piece_bytes_for(a);
        const bool in_memory = source.bytes.data() != nullptr || source.fd < 0;
        from_file_ = source.fd >= 0 && (!in_memory || forced_piece > 0 ||
                                        (source.to - source.from >= read_from_file_bytes &&
                                         a.max_depth() <= usual_piece_bytes / 16));
    }

    template <class on_match_fn>
    void operator()(std::size_t from, std::size_t to, on_match_fn&& on_match) const {
        const text_source& s = source_;
        if (from_file_) {
            const auto read = [&s](std::size_t begin, std::size_t end) {
                const std::string_view piece = read_file_bytes(s.fd, s.file_offset + begin, end - begin);
                if (s.check_window != nullptr) s.check_window(piece);
                return piece;
            };
            for_each_match_in_pieces(a_, from, to, s.size, read, on_match, piece_, s.stop, s.first_piece);
        } else if (a_.unicode_case_insensitive()) {
            const auto read = [&s](std::size_t begin, std::size_t end) {
                if (s.check_window != nullptr) s.check_window(s.bytes.substr(begin, end - begin));
                return s.bytes.substr(begin, end - begin);
            };
            for_each_match_in_pieces(a_, from, to, s.bytes.size(), read, on_match, piece_, s.stop);
        } else {
            if (s.check_window != nullptr) s.check_window(s.bytes.substr(from, to - from));
            walk_window(a_, s.bytes, from, to, on_match);
        }
    }

    std::size_t piece() const { return piece_; }

    // What a thread reserves before it claims a stretch: its piece buffer,
    // short of memory, a thread that cannot have it leaves its share.
    void reserve() const {
        if (from_file_) reserve_file_bytes(piece_ + lead_in_of(a_) + lead_out_of(a_));
    }

private:
    const compact_automaton& a_;
    const text_source& source_;
    std::size_t piece_ = 0;
    bool from_file_ = false;
};

// Every occurrence in `source`'s range over `a`, handed to `visit` as the
// top of this file says, on up to `threads` threads (0: every core this
// process may use). An empty range of a text that is not empty holds
// nothing. A file that ends before its range does throws file_shrank; a
// failed read, read_failed. With source.stop set, the walk ends at the next
// piece or stretch.
template <class visit_fn>
void walk_every(const compact_automaton& a, const text_source& source, visit_fn&& visit, unsigned threads = 0) {
    const range_walker walker(a, source);
    if (source.stream) {
        visit(std::size_t{0}, [&](auto&& fn) { walk_stream(a, source, walker.piece(), fn, source.stop); });
        return;
    }
    if (source.empty_range()) return;
    const uint64_t from = source.from;
    split_walk_between(
        a, source.to - from, [&](std::size_t b, std::size_t e, auto&& fn) { walker(from + b, from + e, fn); }, visit,
        threads, [&] { walker.reserve(); }, source.stop);
}

// The best occurrence of each start (best_per_start, longest.hpp) in
// `source`'s range [from, to) (and at the text's end, the empty pattern's
// there), in start order, handed to `visit` in numbered parts, one at a
// time. Each stretch owns the starts in its part of the range: its thread
// walks every occurrence of them (ends from the stretch's first start to
// max_text_length past its last) and keeps the best of each start; the
// parts then come out in order. A stream, one stretch, does it as it goes.
// The leftmost-longest walk chains these (walk_longest); the rewriting
// walk (rewrite.hpp) chains them, or joins them to mask their union.
template <class visit_fn>
void walk_best_of_starts(const compact_automaton& a, const text_source& source, visit_fn&& visit, unsigned threads) {
    const std::size_t depth = a.max_text_length();
    if (source.stream) {
        best_per_start::ring ring;
        best_per_start best(depth, source.from, UINT64_MAX, ring);
        std::size_t part = 0;
        walk_every(
            a, source,
            [&](std::size_t, auto&& walk_stretch) {
                visit(part++, [&](auto&& fn) {
                    walk_stretch([&](uint64_t start, uint64_t end, int32_t id) { best.take(start, end, id, fn); });
                    best.finish(fn);
                });
            },
            threads);
        return;
    }
    const bool to_end = source.to == source.size && !source.goes_on;
    if (source.from == source.to && !to_end) return;
    const range_walker walker(a, source);
    const uint64_t from = source.from;
    // Stretch [b, e) of the range: the best occurrence of each start there
    // (of the range's last stretch, the text's end too), as (end, id).
    const auto best_of_starts = [&](std::size_t b, std::size_t e, auto&& fn) {
        const uint64_t first = from + b;
        const uint64_t limit = to_end && from + e == source.to ? source.size + 1 : from + e;
        if (first >= limit) return;
        best_per_start::ring& ring = per_thread<best_per_start::ring, ring_tag>();
        best_per_start best(depth, first, limit, ring);
        // An empty pattern's occurrence at `first` ends there, so the walk
        // takes ends from `first` on.
        walker(first - std::min<uint64_t>(first, 1), std::min<uint64_t>(source.size, limit - 1 + depth),
               [&](uint64_t start, uint64_t end, int32_t id) { best.take(start, end, id, fn); });
        best.finish(fn);
    };
    struct found {
        uint64_t start, end;
        int32_t id;
    };
    in_order<std::vector<found>> join;
    std::size_t part = 0;
    const auto out = [&](std::vector<found>& batch) {
        visit(part++, [&](auto&& fn) {
            for (const found& f : batch) fn(f.start, f.end, f.id);
        });
    };
    // A stretch goes to the join in batches, so that its memory stays
    // bounded and is used again (one long stretch, on one thread, would
    // otherwise fill fresh memory the size of its occurrences).
    constexpr std::size_t batch_size = 4096;
    split_walk_between(
        a, source.to - from, best_of_starts,
        [&](std::size_t i, auto&& walk_stretch) {
            std::vector<found> batch = join.take();
            walk_stretch([&](uint64_t start, uint64_t end, int32_t id) {
                batch.push_back({start, end, id});
                if (batch.size() == batch_size) {
                    join.put(i, std::move(batch), out);
                    batch = join.take();
                }
            });
            if (!batch.empty()) join.put(i, std::move(batch), out);
            join.finish(i, out);
        },
        threads, [&] { walker.reserve(); }, source.stop);
}

// The leftmost-longest occurrences (longest.hpp) that start in `source`'s
// range [from, to) (and at the text's end, the empty pattern's there), the
// search starting at `from`, handed to `visit` in numbered parts, one at a
// time: the best of each start (walk_best_of_starts), chained in order.
template <class visit_fn>
void walk_longest(const compact_automaton& a, const text_source& source, visit_fn&& visit, unsigned threads) {
    leftmost_chain chain(source.from);
    walk_best_of_starts(
        a, source,
        [&](std::size_t part, auto&& walk_part) {
            visit(part, [&](auto&& fn) {
                walk_part([&](uint64_t start, uint64_t end, int32_t id) { chain.take(start, end, id, fn); });
            });
        },
        threads);
}

// Where a walk of the rest of a text goes on after a range that ended at
// `to`, its last occurrence ending at `last_end`: at `to`; leftmost-longest,
// at the last end if that is further on (where one occurrence ends decides
// where the next search starts).
inline uint64_t next_range_start(const compact_automaton& a, uint64_t to, uint64_t last_end) {
    return a.leftmost_longest() ? std::max(to, last_end) : to;
}

// Whether ranges of a text walked each on its own, side by side, give the
// whole text's answer: for every occurrence they do; leftmost-longest, a
// range's search depends on where the last one stopped, so a text is cut
// only into ranges walked one after another (next_range_start).
inline bool ranges_stand_alone(const compact_automaton& a) { return !a.leftmost_longest(); }

// The number of occurrences walk() below hands over. Every occurrence of a
// text in memory (not a file's) is counted as the walk goes, on up to `threads` threads,
// with stretches planned by bytes alone (there is nothing to hold); the
// rest are counted as they are handed over.
inline std::size_t count(const compact_automaton& a, const text_source& source, unsigned threads = 0);

// The one entry: every occurrence, or the leftmost-longest ones, as `a`
// was built to report.
template <class visit_fn>
void walk(const compact_automaton& a, const text_source& source, visit_fn&& visit, unsigned threads = 0) {
    if (a.leftmost_longest()) {
        walk_longest(a, source, visit, threads);
    } else {
        walk_every(a, source, visit, threads);
    }
}

inline std::size_t count(const compact_automaton& a, const text_source& source, unsigned threads) {
    std::atomic<std::size_t> total{0};
    if (a.leftmost_longest() || a.unicode_case_insensitive() || source.stream || source.fd >= 0) {
        walk(a, source, [&](std::size_t, auto&& walk_stretch) {
            std::size_t n = 0;
            walk_stretch([&n](uint64_t, uint64_t, int32_t) { ++n; });
            total += n;
        }, threads);
        return total;
    }
    if (source.empty_range()) return 0;
    const uint64_t from = source.from;
    split_walk_between(
        a, source.to - from,
        [&](std::size_t b, std::size_t e, auto&& counted) {
            const std::size_t n = a.count_between(source.bytes, from + b, from + e);
            // For the plan, where it is made: stretches of a dense text are cut shorter.
            if constexpr (requires { counted.counted(n); }) counted.counted(n);
            total += n;
        },
        [](std::size_t, auto&& walk_stretch) { walk_stretch([](uint64_t, uint64_t, int32_t) {}); }, threads, [] {});
    return total;
}

// The same over a finished trie, for a text in memory (all of it): over a
// compact copy where that pays (compact_copy_for), else over the trie's own
// pointers in one stretch. `lengths` gives each pattern's length by id.
template <class visit_fn>
void walk(const trie& t, std::span<const uint32_t> lengths, const text_source& source, visit_fn&& visit,
          unsigned threads = 0) {
    if (const auto copy = compact_copy_for(t, source.bytes.size())) {
        walk(*copy, source, visit, threads);
        return;
    }
    if (source.check_window != nullptr) source.check_window(source.bytes);
    visit(std::size_t{0}, [&](auto&& fn) { for_each_match(t, source.bytes, with_starts(lengths, fn)); });
}

}  // namespace acmatch::detail
