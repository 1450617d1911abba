/*
 * Picks the printer for the run's output kind and does the bookkeeping its parts share. A part
 * gathers what it sees of source i in seen, and adds it to run.counts when the source changes or
 * ends, or the part closes. end_source comes after all of a source's calls, so the total it reads
 * includes what other parts added.
 */
#include "printers/printer.hpp"

namespace acmatch::app {

namespace {

const line_endings no_endings{0};  // unused: the file mode's lines are put from parts

// The part whose lines this thread puts, when they are line-buffered.
thread_local part_base* live_part = nullptr;

}  // namespace

std::unique_ptr<printer> make_printer(const run_state& run) {
    switch (run.mode.kind) {
        case output_kind::occurrences: return run.mode.by_lines ? lines_printer() : occurrences_printer();
        case output_kind::lines: return lines_printer();
        case output_kind::counts: return counts_printer();
        case output_kind::names_with:
        case output_kind::names_without: return names_printer();
        case output_kind::pattern_counts: return pattern_counts_printer();
        case output_kind::quiet: return quiet_printer();
        case output_kind::rewritten: return rewritten_printer(run.mode.in_place);
    }
    return occurrences_printer();
}

// With line buffering the part becomes this thread's live one and keeps the one before, which the
// destructor puts back: parts must end on the thread that made them, the latest first.
part_base::part_base(run_state& r, std::size_t p)
    : run(r), part(p), lines(r.out, p, no_endings), live_before_(r.line_buffered ? std::exchange(live_part, this) : live_part) {}

part_base::~part_base() {
    if (run.line_buffered) live_part = live_before_;
}

void write_live_part() {
    if (live_part != nullptr) live_part->lines.flush();
}

void part_base::switch_to(std::size_t source) {
    // Must come before i changes, or the old source's occurrences would count for the new one.
    tally();
    i = source;
    binary = run.binary[source].load(std::memory_order_relaxed);
    prefix = run.prefix_of(run.targets[source]);
}

uint64_t part_base::end_source(std::size_t source, const detail::file_failure* failure) {
    to(source);
    tally();
    const target& t = run.targets[source];
    const uint64_t total = run.counts[source].load();
    const bool binary_seen = (binary && total > 0) || run.no_text[source].load();
    if (binary_seen) run.found = true;
    // As grep -I: a line that is no text is left out without the note.
    const bool noted = binary_seen && run.options.binary != file_mode_options::binary_files::without_match;
    // The lines put so far go out first, so that the note follows them.
    if (noted || failure != nullptr || !t.failure.empty()) lines.flush();
    if (noted) run.out.note(part, run.err_fd, "acmatch: " + t.shown + ": binary file matches\n");
    if (failure != nullptr) {
        run.note_failure(part, t, failure->reason);
    } else if (!t.failure.empty() && !run.stops->all_stopped()) {  // not opened: -q found, or -m 0
        run.note_failure(part, t, t.failure);
    }
    return total;
}

void part_base::close() {
    tally();
    // Only for these kinds does a written line prove a match: -L, for one, writes names of files
    // without any.
    if ((run.mode.kind == output_kind::occurrences || run.mode.kind == output_kind::lines) && lines.wrote_any()) {
        run.found = true;
    }
    lines.flush();
    run.out.finish(part);
}

}  // namespace acmatch::app
