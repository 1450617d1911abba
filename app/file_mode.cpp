#include "file_mode.hpp"

#include "file_run.hpp"

namespace acmatch::app {

// The walk of the usual lines and of -c, -l and -L (the other kinds:
// file_mode_erased.cpp).
void file_runs::file_run::walk_plain(walk_state& state) { walk_with<false>(state); }

int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd) {
    try {
        return file_runs::file_run(options, in_fd, out_fd, err_fd).run();
    } catch (const std::bad_alloc&) {  // the run's own first buffers
        static constexpr char message[] = "acmatch: out of memory\n";
        (void)!::write(err_fd, message, sizeof message - 1);
        return exit_error;
    }
}

}  // namespace acmatch::app
