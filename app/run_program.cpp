#include "report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "fd_reader.hpp"

namespace acmatch::app {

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
        {
            // A long text in a file is walked without reading it first
            // where the patterns at the file's end allow (fd_reader.hpp).
            const run_input run = read_and_build_fd(in_fd, nullptr, true, true);
            if (run.reread_from < 0) return report_run(run, out_fd, message, options);
            const int status = report_guessed(run, out_fd, message, options);
            if (status != read_again) return status;
            if (::lseek(in_fd, static_cast<off_t>(run.reread_from), SEEK_SET) < 0) {
                throw std::system_error(errno, std::generic_category());
            }
        }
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
