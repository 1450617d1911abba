// The printers: one for each output kind (options.hpp's output_kind),
// chosen once by make_printer. A printer walks each chunk of targets
// through walk_targets or walk_erased_parts with a part type of its own;
// the walk hands each
// part of the walk (a stretch of a big file, or a group of small files)
// to one object of that type, which gets
//
//   on(i, start, end, id)   each occurrence of source i (walked as a text)
//   on(i, window)           each window of whole lines (walked by lines)
//   end(i, failure)         source i's end, after all its calls
//   close()                 the part's end
//
// and writes its lines to the part's place in the ordered output. What
// every part keeps (its writer, the source whose calls come now, the
// binary note and a failure in their place) is part_base.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <acmatch/detail/compact.hpp>
#include "output.hpp"
#include "searcher.hpp"

namespace acmatch::app {

class printer {
public:
    virtual ~printer() = default;
    // The chunk of targets in `run` walked, each part's lines written.
    virtual void walk(run_state& run) = 0;
    // After the last target: the run's last lines, in part `part`.
    virtual void finish(run_state& /*run*/, std::size_t /*part*/) {}
};

// The printer of run.mode's output kind.
std::unique_ptr<printer> make_printer(const run_state& run);

// One printer each (printers/*.cpp).
std::unique_ptr<printer> occurrences_printer();
std::unique_ptr<printer> lines_printer();
// Whole texts rewritten: written out, or put in the files' places.
std::unique_ptr<printer> rewritten_printer(bool files_in_place);
std::unique_ptr<printer> counts_printer();
std::unique_ptr<printer> names_printer();
std::unique_ptr<printer> pattern_counts_printer();
std::unique_ptr<printer> quiet_printer();

class part_base {
public:
    part_base(run_state& r, std::size_t p);
    part_base(const part_base&) = delete;
    part_base& operator=(const part_base&) = delete;
    ~part_base();

    // Makes `source` the current one (its prefix, its binary mark); true
    // when it changed.
    bool to(std::size_t source) {
        if (source == i) return false;
        switch_to(source);
        return true;
    }
    // An occurrence (or line) of a binary file, whose lines are not
    // written: counted, and one tells, so the source stops.
    void seen_in_binary() {
        ++seen;
        run.stops->stop(i);
    }
    // A line (or occurrence) to write was no text, and was left out: the
    // source ends as a binary file (its parts may be several).
    void left_out_no_text() { run.no_text[i].store(true, std::memory_order_relaxed); }
    // Adds what the current source has seen to its count.
    void tally() {
        if (i != SIZE_MAX && seen > 0) run.counts[i] += seen;
        seen = 0;
    }
    // Source `source`'s end: its binary file's note, its failure, in their
    // place; returns its count.
    uint64_t end_source(std::size_t source, const detail::file_failure* failure);
    // The part's end: its lines out, the part finished.
    void close();

    run_state& run;
    const std::size_t part;
    line_writer lines;
    std::size_t i = SIZE_MAX;   // the source whose calls come now
    std::string prefix;         // before each of its lines
    bool binary = false;        // a binary file: its lines are not written
    uint64_t seen = 0;          // occurrences (or lines) not yet added to its count

private:
    void switch_to(std::size_t source);
    part_base* live_before_;    // line-buffered: the part this thread wrote before
};

// Line-buffered output: the lines the part walking on this thread has put
// so far, written (a text_source::after_window hook).
void write_live_part();

// Part `p` of the chunk's walk has begun: the chunk uses at least p + 1.
void note_part(run_state& run, std::size_t p);

// Every target of the chunk through detail::walk_sources<erased>, part
// p's calls handed to body(p, walk_part) (p counted from the run's first
// part). A part that runs out of memory is ended where it stands (the walk
// takes that as its file's failure, or ends the run); one that fails
// otherwise stops the output and the run.
template <bool erased, class body_fn>
void walk_chunk(run_state& run, body_fn&& body) {
    const auto open = [&](std::size_t i) { return open_target(run, i); };
    const auto visit = [&](std::size_t p, auto&& walk_part) {
        note_part(run, p);
        try {
            body(run.first_part + p, walk_part);
        } catch (const std::bad_alloc&) {
            // The walk may take it as the file's own failure and go on:
            // the part ends here, so the parts after it still come out.
            run.out.finish(run.first_part + p);
            throw;
        } catch (...) {
            run.abandon(std::current_exception());
            throw;
        }
    };
    const auto size_of = [&](std::size_t i) { return run.targets[i].size; };
    detail::walk_sources<erased>(detail::compact_of(*run.built), run.targets.size(), size_of, open, visit,
                                 run.options.threads, &*run.stops);
}

// The chunk, each part to a `part_type` made with `args` after the run and
// the part's number. The walk is compiled for this part type alone: only
// the occurrences' printer, whose calls are the hottest, walks so.
template <class part_type, class... part_args>
void walk_targets(run_state& run, part_args&... args) {
    walk_chunk<false>(run, [&](std::size_t p, auto& walk_part) {
        part_type part(run, p, args...);
        walk_part([&](std::size_t i, uint64_t start, uint64_t end, int32_t id) { part.on(i, start, end, id); },
                  [&](std::size_t i, const detail::file_failure* failure) { part.end(i, failure); });
        part.close();
    });
}

// A part's calls behind one interface, for the walk compiled once
// (walk_erased): every printer but the occurrences' walks so, sources
// walked by lines where open_target asks.
class erased_part {
public:
    virtual ~erased_part() = default;
    virtual void occurrence(std::size_t i, uint64_t start, uint64_t end, int32_t id) = 0;
    virtual void window(std::size_t i, const detail::line_window& w) = 0;
    virtual void end(std::size_t i, const detail::file_failure* failure) = 0;
    virtual void close() = 0;
};
using part_maker = std::function<std::unique_ptr<erased_part>(std::size_t part)>;

// Every target of the chunk through detail::walk_sources<true>, each part
// to one `make` makes (searcher.cpp).
void walk_erased(run_state& run, const part_maker& make);

// The same for a `part_type` made with `args` after the run and the
// part's number; its on() for a call it has no use for is never called.
template <class part_type, class... part_args>
void walk_erased_parts(run_state& run, part_args&... args) {
    class adapter : public erased_part {
    public:
        adapter(run_state& r, std::size_t p, part_args&... a) : part_(r, p, a...) {}
        void occurrence(std::size_t i, uint64_t start, uint64_t end, int32_t id) override { part_.on(i, start, end, id); }
        void window(std::size_t i, const detail::line_window& w) override { part_.on(i, w); }
        void end(std::size_t i, const detail::file_failure* failure) override { part_.end(i, failure); }
        void close() override { part_.close(); }

    private:
        part_type part_;
    };
    walk_erased(run, [&](std::size_t p) -> std::unique_ptr<erased_part> { return std::make_unique<adapter>(run, p, args...); });
}

// The printer whose parts are `part_type`s, walked through walk_erased.
template <class part_type>
class erased_printer : public printer {
public:
    void walk(run_state& run) override { walk_erased_parts<part_type>(run); }
};

}  // namespace acmatch::app
