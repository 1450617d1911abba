// -l and -L: the name of each file with an occurrence (with -v, -x: a
// selected line), or without one; each file read up to its first one. In
// JSON, an object per file.
#include <acmatch/detail/escape.hpp>
#include "printers/printer.hpp"
#include "printers/selection.hpp"

namespace acmatch::app {

namespace {

class name_part : public part_base {
public:
    using part_base::part_base;

    void on(std::size_t source, uint64_t, uint64_t, int32_t) {
        to(source);
        if (seen++ == 0) run.stops->stop(i);  // one occurrence tells
    }
    void on(std::size_t source, const detail::line_window& w) {
        to(source);
        each_selected(run, w, [&](const window_line&) {
            seen = 1;
            run.stops->stop(i);
            return false;
        });
    }
    void end(std::size_t source, const detail::file_failure* failure) {
        const uint64_t total = end_source(source, failure);
        if (total > 0) run.found = true;  // as grep: -L too gives 0 only when a file has an occurrence
        const target& t = run.targets[source];
        if (!t.failure.empty() || (total > 0) != (run.mode.kind == output_kind::names_with)) return;
        if (run.options.json) {
            lines.put_bytes("{\"file\":" + detail::json_string(t.name) + "}\n");
            return;
        }
        lines.put_bytes(run.name_of(t));
        lines.put_bytes(run.options.null ? std::string_view("\0", 1) : "\n");
    }
};

class names : public printer {
public:
    void walk(run_state& run) override {
        if (run.options.max_count == 0) {
            list_without_reading(run);
        } else {
            walk_erased_parts<name_part>(run);
        }
    }

private:
    // -L -m 0 reads nothing: no file has a line, and -L names every one
    // that can be opened.
    static void list_without_reading(run_state& run) {
        note_part(run, 0);
        name_part part(run, run.first_part);
        for (std::size_t i = 0; i < run.targets.size(); ++i) part.end(i, nullptr);
        part.close();
    }
};

}  // namespace

std::unique_ptr<printer> names_printer() { return std::make_unique<names>(); }

}  // namespace acmatch::app
