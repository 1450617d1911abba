#include "report.hpp"

#include <cctype>
#include <system_error>
#include <vector>

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/walk.hpp>
#include "input_guard.hpp"
#include "ordered_output.hpp"
#include "output.hpp"

namespace acmatch::app {

std::string lower_first(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

namespace {

// Output that may wait on the writer: at most this much, in all stretches.
constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

}  // namespace

int report_run(const run_input& run, int out_fd, std::string& message, const walk_options& options) {
    message = error_message(run);
    if (!message.empty()) return exit_error;
    std::vector<uint32_t> lengths(run.patterns.size());
    for (std::size_t id = 0; id < lengths.size(); ++id) lengths[id] = static_cast<uint32_t>(run.patterns[id].size());
    const line_endings endings(run.count);
    ordered_output out(out_fd, waiting_output_limit);
    try {
        // Each stretch formats its own lines; `out` puts them in order.
        detail::walk(
            run.automaton, lengths, run.source(),
            [&](std::size_t stretch, auto&& walk) {
                try {
                    line_writer lines(out, stretch, endings);
                    walk([&lines](uint64_t start, uint64_t, int32_t id) { lines.put(start, id); });
                    lines.flush();
                    out.finish(stretch);
                } catch (...) {
                    out.abandon();
                    throw;
                }
            },
            options.threads);
    } catch (const output_stopped&) {
        // A write failed (below), or another stretch's walk threw first.
    } catch (const detail::file_shrank&) {
        message = std::string(input_fault_message, sizeof input_fault_message - 2);  // without the newline
        return exit_error;
    }
    if (const int error = out.error(); error != 0) {
        message = "acmatch: cannot write to standard output: " +
                  lower_first(std::error_code(error, std::generic_category()).message());
        return exit_error;
    }
    return out.received_any() ? exit_found : exit_none;
}

}  // namespace acmatch::app
