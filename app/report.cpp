#include "report.hpp"

#include <cctype>
#include <system_error>

#include "automaton/match.hpp"
#include "output.hpp"

namespace {

std::string write_error(const std::system_error& e) {
    std::string reason = e.code().message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return "acmatch: cannot write to standard output: " + reason;
}

}  // namespace

int report_run(const run_input& run, int out_fd, std::string& message) {
    message = error_message(run);
    if (!message.empty()) return exit_error;
    try {
        line_writer out(out_fd);
        for_each_match(run.automaton, run.text, [&](std::size_t end, int32_t id) {
            out.put(end - run.patterns[static_cast<std::size_t>(id)].size(), id);
        });
        out.flush();
        return out.lines() > 0 ? exit_found : exit_none;
    } catch (const std::system_error& e) {
        message = write_error(e);
        return exit_error;
    }
}
