#include "input_guard.hpp"

#include <signal.h>
#include <unistd.h>

namespace acmatch::app {

namespace {

// Only async-signal-safe calls: write(2) and _exit(2). What was already
// written to standard output stays there; the status says it is not whole.
extern "C" void on_input_fault(int /*signal*/) {
    (void)!::write(STDERR_FILENO, input_fault_message, sizeof input_fault_message - 1);
    ::_exit(2);
}

}  // namespace

void guard_mapped_input() {
    struct sigaction action {};
    action.sa_handler = on_input_fault;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace acmatch::app
