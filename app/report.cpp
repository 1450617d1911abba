#include "report.hpp"

#include <cctype>
#include <system_error>
#include <vector>

#include "automaton/match.hpp"
#include "fd_reader.hpp"
#include "output.hpp"

std::string lower_first(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

int report_run(const run_input& run, int out_fd, std::string& message, const walk_options& options) {
    message = error_message(run);
    if (!message.empty()) return exit_error;
    try {
        std::vector<uint32_t> lengths(run.patterns.size());
        for (std::size_t id = 0; id < lengths.size(); ++id) lengths[id] = static_cast<uint32_t>(run.patterns[id].size());
        line_writer out(out_fd, run.count);
        find_all(
            run.automaton, run.text(),
            [&out, length = lengths.data()](std::size_t end, int32_t id) { out.put(end - length[id], id); }, options);
        const bool found = out.wrote_any();
        out.flush();
        return found ? exit_found : exit_none;
    } catch (const std::system_error& e) {
        message = "acmatch: cannot write to standard output: " + lower_first(e.code().message());
        return exit_error;
    }
}

int run_program(int in_fd, int out_fd, std::string& message, const walk_options& options) {
    try {
        const run_input run = read_and_build_fd(in_fd);
        return report_run(run, out_fd, message, options);
    } catch (const std::bad_alloc&) {
        message = "acmatch: out of memory";
    } catch (const std::system_error& e) {
        message = "acmatch: cannot read standard input: " + lower_first(e.code().message());
    }
    return exit_error;
}
