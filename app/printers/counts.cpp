// -c: a count per file, of its occurrences (walked as a text), or walked
// by lines of its selected lines (--lines, -v, -x, -m: at most NUM); in
// JSON, an object per file.
#include <acmatch/detail/escape.hpp>
#include "printers/printer.hpp"
#include "printers/selection.hpp"

namespace acmatch::app {

namespace {

class count_part : public part_base {
public:
    using part_base::part_base;

    void on(std::size_t source, uint64_t, uint64_t, int32_t) {
        to(source);
        ++seen;
    }
    void on(std::size_t source, const detail::line_window& w) {
        if (to(source)) in_source_ = 0;
        const auto& most = run.options.max_count;
        each_selected(run, w, [&](const window_line&) {
            ++seen;
            if (most && ++in_source_ == *most) {
                run.stops->stop(i);
                return false;
            }
            return true;
        });
    }
    void end(std::size_t source, const detail::file_failure* failure) {
        const uint64_t total = end_source(source, failure);
        if (total > 0) run.found = true;
        const target& t = run.targets[source];
        if (!t.failure.empty()) return;
        if (run.options.json) {
            lines.put_bytes("{\"file\":" + detail::json_string(t.name) + ",\"count\":");
            lines.put_decimal(total);
            lines.put_bytes("}\n");
            return;
        }
        if (run.show_names) lines.put_bytes(run.name_of(t) + run.end_of_name());
        lines.put_decimal(total);
        lines.put_bytes("\n");
    }

private:
    uint64_t in_source_ = 0;  // lines counted in the current source
};

}  // namespace

std::unique_ptr<printer> counts_printer() { return std::make_unique<erased_printer<count_part>>(); }

}  // namespace acmatch::app
