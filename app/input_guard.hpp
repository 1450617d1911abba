// A mapped input file that shrinks while acmatch reads it makes the next
// touch of a page past its new end raise SIGBUS. The guard turns that signal
// into the program's usual failure: one line on stderr and exit status 2.
#pragma once

namespace acmatch::app {

// The line the guard writes.
inline constexpr char input_fault_message[] =
    "acmatch: cannot read standard input: the file shrank while it was read\n";

// Installs the SIGBUS handler for the rest of the process.
void guard_mapped_input();

}  // namespace acmatch::app
