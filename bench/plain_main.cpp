// acmatch_plain: the program with every trie node in its own operator new
// block, the baseline that bench/run.py --build-baseline times acmatch against.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <acmatch/detail/node_pool.hpp>
#include "input_guard.hpp"
#include "report.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

int main() {
    test_support::set_node_storage(node_storage::one_by_one);
    guard_mapped_input();
    std::string message;
    const int status = run_program(STDIN_FILENO, STDOUT_FILENO, message);
    if (!message.empty()) (void)std::fprintf(stderr, "%s\n", message.c_str());
    return status;
}
