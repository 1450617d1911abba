#include "report.hpp"

#include <cctype>
#include <system_error>

#include "automaton/match.hpp"
#include "output.hpp"

std::string lower_first(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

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
        message = "acmatch: cannot write to standard output: " + lower_first(e.code().message());
        return exit_error;
    }
}
