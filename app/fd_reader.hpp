// The fast reader: reads a file descriptor in large chunks with read(2), in
// one pass, and tokenizes it exactly as the reference reader's formatted
// extraction does (same count, tokens, stopping point and status).
#pragma once

#include <cstdint>

#include "run.hpp"

// Reads and builds from `fd`; `consumed`, when given, receives how many bytes
// of the input were used (the rest was read ahead but stays unused). A failed
// read(2) throws std::system_error.
run_input read_and_build_fd(int fd, uint64_t* consumed = nullptr);
