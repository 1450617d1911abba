#include "report.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/pointer_walk.hpp>
#include <acmatch/detail/walk.hpp>
#include "input_guard.hpp"
#include "ordered_output.hpp"
#include "output.hpp"
#include "space_scan.hpp"

namespace acmatch::app {

std::string lower_first(std::string reason) {
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

namespace {

// Output that may wait on the writer: at most this much, in all stretches.
constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

}  // namespace

namespace {

// The occurrences' lines of `run`'s text into `out_fd`, each window of the
// text checked first by `check` (null: none), which may throw to end the
// walk. The status as report_run's; a failed write's errno in
// `write_error` (message then unset), a fault of the input in `message`.
int walk_run(const run_input& run, int out_fd, std::string& message, const walk_options& options,
             void (*check)(std::string_view), int& write_error) {
    std::vector<uint32_t> lengths(run.patterns.size());
    for (std::size_t id = 0; id < lengths.size(); ++id) lengths[id] = static_cast<uint32_t>(run.patterns[id].size());
    const line_endings endings(run.count);
    ordered_output out(out_fd, waiting_output_limit);
    detail::text_source source = run.source();
    source.check_window = check;
    try {
        // Each stretch formats its own lines; `out` puts them in order.
        detail::walk(
            run.automaton, lengths, source,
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
    write_error = out.error();
    if (write_error != 0) return exit_error;
    return out.received_any() ? exit_found : exit_none;
}

std::string write_message(int error) {
    return "acmatch: cannot write to standard output: " +
           lower_first(std::error_code(error, std::generic_category()).message());
}

// Thrown by the check of a text taken on trust that holds whitespace.
struct text_not_one_token {};

// Throws text_not_one_token where `bytes` hold whitespace.
void holds_no_whitespace(std::string_view bytes) {
    if (token_length(bytes.data(), bytes.data() + bytes.size()) < bytes.size()) throw text_not_one_token{};
}

// Whether the text holds no whitespace, read through once, from its file
// where it lies there.
bool one_token(const run_input& run) {
    const detail::text_source s = run.source();
    try {
        if (s.fd < 0) {
            holds_no_whitespace(run.text());
            return true;
        }
        constexpr std::size_t piece = std::size_t{1} << 20U;
        for (uint64_t at = 0; at < s.size; at += piece) {
            holds_no_whitespace(detail::read_file_bytes(s.fd, s.file_offset + at, std::min<uint64_t>(piece, s.size - at)));
        }
    } catch (const text_not_one_token&) {
        return false;
    }
    return true;
}

// An anonymous file that takes at most `bytes`: a write past them fails
// with EPERM. -1 where there is none to be had.
int bounded_memory_file(std::size_t bytes) {
#if defined(MFD_ALLOW_SEALING) && defined(F_SEAL_GROW)
    const int fd = ::memfd_create("acmatch-lines", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0 && ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) == 0) {
        return fd;
    }
    ::close(fd);
#else
    (void)bytes;
#endif
    return -1;
}

// Copies the first `bytes` of `from` to `to`; false with errno on a
// failed write.
bool copy_out(int from, uint64_t bytes, int to, int& error) {
    constexpr std::size_t piece = std::size_t{1} << 20U;
    for (uint64_t at = 0; at < bytes;) {
        const std::string_view got = detail::read_file_bytes(from, at, std::min<uint64_t>(piece, bytes - at));
        try {
            write_all(to, got.data(), got.size());
        } catch (const std::system_error& e) {
            error = e.code().value();
            return false;
        }
        at += got.size();
    }
    return true;
}

}  // namespace

int report_run(const run_input& run, int out_fd, std::string& message, const walk_options& options) {
    message = error_message(run);
    if (!message.empty()) return exit_error;
    int write_error = 0;
    const int status = walk_run(run, out_fd, message, options, nullptr, write_error);
    if (write_error != 0) message = write_message(write_error);
    return status;
}

// Whether the lines of `run` are likely to take more than `room` bytes:
// the occurrences in the text's first 64 KiB, at 16 bytes a line, as if
// the whole text were like them.
bool lines_outgrow(const run_input& run, std::size_t room) {
    constexpr std::size_t sample = std::size_t{64} << 10U;
    const std::string_view text = run.text();
    std::size_t found = 0;
    detail::for_each_match(run.automaton, text.substr(0, sample), [&found](std::size_t, int32_t) { ++found; });
    return static_cast<double>(found) * 16 * static_cast<double>(text.size()) / static_cast<double>(sample) >
           static_cast<double>(room);
}

// The lines are held in memory, at most an eighth of the text's bytes (from
// 64 KiB to 32 MiB), while the walk checks every window; they go out only
// once the whole text has been seen to be one token. Where the text's start
// says they will not fit, or they outgrow that after all (then dropped), the
// text is read through once for whitespace and walked straight to the
// output (100,000 patterns over 50 MB of random letters, 10 MB of lines:
// walked twice, 1.6 times the time of reading it twice).
int report_guessed(const run_input& run, int out_fd, std::string& message, const walk_options& options) {
    const std::size_t room = std::clamp<std::size_t>(run.text().size() / 8, std::size_t{64} << 10U, std::size_t{32} << 20U);
    if (lines_outgrow(run, room)) return one_token(run) ? report_run(run, out_fd, message, options) : read_again;
    const int held = bounded_memory_file(room);
    if (held < 0) return one_token(run) ? report_run(run, out_fd, message, options) : read_again;
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } const close_held{held};
    int write_error = 0;
    int status = exit_error;
    try {
        status = walk_run(run, held, message, options, &holds_no_whitespace, write_error);
    } catch (const text_not_one_token&) {
        return read_again;
    }
    // Past the room (EPERM), or the memory file could not take them (its
    // own failure, not the output's): the text is read through instead.
    if (write_error != 0) return one_token(run) ? report_run(run, out_fd, message, options) : read_again;
    if (status == exit_error) return status;
    const off_t bytes = ::lseek(held, 0, SEEK_CUR);
    if (bytes < 0) {
        message = write_message(errno);
        return exit_error;
    }
    if (!copy_out(held, static_cast<uint64_t>(bytes), out_fd, write_error)) {
        message = write_message(write_error);
        return exit_error;
    }
    return status;
}

}  // namespace acmatch::app
