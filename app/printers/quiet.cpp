// -q: nothing written; the first occurrence (with -v, -x: selected line)
// found stops the whole walk, with status 0.
#include "printers/printer.hpp"
#include "printers/selection.hpp"

namespace acmatch::app {

namespace {

class quiet_part : public part_base {
public:
    using part_base::part_base;

    void on(std::size_t, uint64_t, uint64_t, int32_t) { found(); }
    void on(std::size_t, const detail::line_window& w) {
        each_selected(run, w, [&](const window_line&) {
            found();
            return false;
        });
    }
    void end(std::size_t source, const detail::file_failure* failure) { end_source(source, failure); }

private:
    void found() {
        run.found = true;
        run.stops->stop_all();
    }
};

}  // namespace

std::unique_ptr<printer> quiet_printer() { return std::make_unique<erased_printer<quiet_part>>(); }

}  // namespace acmatch::app
