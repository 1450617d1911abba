#include "report.hpp"

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/forced.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include <acmatch/match.hpp>
#include "fd_reader.hpp"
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

// A long text that lies in the input file is walked from the file, read a
// piece at a time into each thread's own buffer, rather than through the
// mapping: on these virtual machines the first touch of each page of a file
// mapping costs more than reading it. Only for automata shallow enough that
// the lead-in before each piece costs little.
constexpr std::size_t piece_bytes = std::size_t{256} << 10U;

// Text bytes [begin, end) of a run whose text lies in its input file.
std::string_view read_text_piece(const run_input& run, std::size_t begin, std::size_t end) {
    return detail::read_file_bytes(run.text_fd, run.text_file_offset + begin, end - begin);
}

// find_all_split's calls, walking a long text in a file from the file.
template <class visit_fn>
void walk_stretches(const run_input& run, visit_fn&& visit, const walk_options& options) {
    const std::string_view text = run.text();
    const auto copy = compact_copy_for(run.automaton, text);
    const std::size_t forced_piece = detail::forced().piece_bytes;
    const bool forced = forced_piece > 0;
    const std::size_t piece = forced ? forced_piece : piece_bytes;
    if (!copy || run.text_fd < 0 ||
        (!forced && (text.size() < text_read_from_file || copy->max_depth() > piece_bytes / 16))) {
        find_all_split(run.automaton, copy, text, visit, options);
        return;
    }
    const auto read = [&run](std::size_t begin, std::size_t end) { return read_text_piece(run, begin, end); };
    const auto between = [&](std::size_t from, std::size_t to, auto&& fn) {
        for_each_match_in_pieces(*copy, from, to, read, fn, piece);
    };
    split_walk_between(*copy, text.size(), between, visit, options);
}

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
        walk_stretches(
            run,
            [&](std::size_t stretch, auto&& walk) {
                try {
                    line_writer lines(out, stretch, endings);
                    walk([&lines, length = lengths.data()](std::size_t end, int32_t id) {
                        lines.put(end - length[id], id);
                    });
                    lines.flush();
                    out.finish(stretch);
                } catch (...) {
                    out.abandon();
                    throw;
                }
            },
            options);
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

namespace {

// Whether lines written to `out_fd` could overwrite bytes of `in_fd` not
// yet read: both are the same regular file, and the output does not start
// at or past its end (appending is safe: the input is read only up to the
// size it had at the start).
bool output_overwrites_input(int in_fd, int out_fd) {
    struct stat in {}, out {};
    if (::fstat(in_fd, &in) != 0 || ::fstat(out_fd, &out) != 0) return false;
    if (!S_ISREG(in.st_mode) || !S_ISREG(out.st_mode) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) {
        return false;
    }
    const int flags = ::fcntl(out_fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) != 0) return false;
    const off_t at = ::lseek(out_fd, 0, SEEK_CUR);
    return at < 0 || at < in.st_size;
}

}  // namespace

int run_program(int in_fd, int out_fd, std::string& message, const walk_options& options) {
    if (output_overwrites_input(in_fd, out_fd)) {
        message = "acmatch: the output file is the input file";
        return exit_error;
    }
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

}  // namespace acmatch::app
