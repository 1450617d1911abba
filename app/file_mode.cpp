#include "file_mode.hpp"

#include "file_run.hpp"

namespace acmatch::app {

// The walk of the usual lines and of -c, -l and -L (the other kinds:
// file_mode_erased.cpp).
void file_runs::file_run::walk_plain(walk_state& state) { walk_with<false>(state); }

int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd) {
    return file_runs::file_run(options, in_fd, out_fd, err_fd).run();
}

}  // namespace acmatch::app
