// The fast reader: maps a regular file and reads it in place, or reads
// anything else in large chunks with read(2), in one pass, and tokenizes it
// exactly as the reference reader's formatted extraction does (same count,
// tokens, stopping point and status). From a mapped file the text token is
// a view into the mapping, which the run then owns; the run also records
// where in the file the text lies, so that a long one can be walked from the
// file (report.cpp) instead of through the mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run.hpp"

namespace acmatch::app {

// Reads and builds from `fd`; `consumed`, when given, receives how many bytes
// of the input were used (the rest was read ahead but stays unused). With
// `may_map` false a regular file is read in chunks too (for tests). With
// `from_the_end`, a mapped file's long text is not read: its patterns are
// taken from the file's end, and the run's reread_from says where to read
// it all again should the walk find that guess wrong (report_guessed). A
// failed read(2) throws std::system_error.
run_input read_and_build_fd(int fd, uint64_t* consumed = nullptr, bool may_map = true, bool from_the_end = false);

}  // namespace acmatch::app
