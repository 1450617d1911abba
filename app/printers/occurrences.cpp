// The usual lines: each occurrence as FILE:START:PATTERN (or START ID, or
// a JSON object), painted where asked, from a walk of the files as texts.
// (-n, -m, -x and context walk by lines: the lines printer prints their
// occurrences.)
#include <acmatch/detail/escape.hpp>
#include "printers/printer.hpp"

namespace acmatch::app {

namespace {

class occurrence_part : public part_base {
public:
    using part_base::part_base;

    void on(std::size_t source, uint64_t start, uint64_t end, int32_t id) {
        if (source != i) [[unlikely]] to(source);
        if (binary) [[unlikely]] {
            seen_in_binary();
            return;
        }
        if (!run.painted_tails.empty() || !run.patterns_text) [[unlikely]] {
            put_painted(start, id);
            return;
        }
        if (run.tails->form() == detail::line_form::json) [[unlikely]] {
            put_json(start, end, id);
            return;
        }
        lines.put_line(prefix, start, run.tails->tail(id));
    }
    void end(std::size_t source, const detail::file_failure* failure) { end_source(source, failure); }

private:
    // Out of the walk's loop, which then keeps the usual line's code alone.
    [[gnu::noinline]] void put_json(uint64_t start, uint64_t end, int32_t id) {
        lines.put_line(prefix, start, ",\"end\":");
        lines.put_line({}, end, run.tails->tail(id));
    }
    [[gnu::noinline]] void put_painted(uint64_t start, int32_t id) {
        const std::string& pattern = run.patterns[static_cast<std::size_t>(id)];
        if (!run.patterns_text && !valid_utf8(pattern)) {  // as grep -o: a match that is no text
            left_out_no_text();
            return;
        }
        if (run.painted_tails.empty()) {
            lines.put_line(prefix, start, run.tails->tail(id));
            return;
        }
        lines.put_bytes(prefix);
        lines.put_bytes(run.colors.paint(std::to_string(start), run.colors.offset));
        lines.put_bytes(run.painted_tails[static_cast<std::size_t>(id)]);
    }
};

class occurrences : public printer {
public:
    void walk(run_state& run) override { walk_targets<occurrence_part>(run); }
};

}  // namespace

std::unique_ptr<printer> occurrences_printer() { return std::make_unique<occurrences>(); }

}  // namespace acmatch::app
