// Differential checks shared by the fuzzers and the tests that replay their
// corpus: each runs acmatch's real code and an independent reference on one
// input and describes any disagreement ("" when they agree).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

// A memory file holding `bytes`, positioned at its start (-1 on failure),
// and everything a file descriptor holds, read from its start.
int memory_file(std::string_view bytes);
std::string file_contents(int fd);

// What a reader left behind: the run, and the input it did not use.
struct read_outcome {
    run_input run;
    std::string rest;
};

read_outcome read_with_reference(const std::string& input);  // formatted extraction
read_outcome read_fast_from(int fd, const std::string& input, bool may_map = true);
// Through a memory file: mapped, or (`may_map` false) read in chunks.
read_outcome read_fast_from_file(const std::string& input, bool may_map = true);

// "" when both reads hold the same results, else what differs.
std::string compare_reads(const read_outcome& fast, const read_outcome& reference);

// The fast reader, mapping the file and reading it in chunks, against the
// reference reader.
std::string check_reader(std::string_view input);

// The whole program (read, build, match, write, exit status) against the
// reference reader, the naive matcher and plain formatting. The walk is
// forced onto the compact copy, with a prefilter and a scan that the
// input's own bytes choose, and often onto stretches, threads and pieces
// read from the input file, so short inputs reach every fast path.
std::string check_program(std::string_view input);

// Saved automata and the direct builder. An input that starts as a saved
// automaton does ("acmatch" and a zero byte) is loaded as it is and again
// with its checksum made to match: each load is refused with a message, or
// gives an automaton whose walks stay inside the text and its ids and that
// saves back to the same bytes. Any other input is a list of patterns, one
// per line, built directly and through the trie: both refuse it with the
// same message, or give the same saved bytes and the naive matcher's walk.
std::string check_load(std::string_view input);

// Runs `check` on a fuzzer's input and aborts with `what` and the
// disagreement when there is one, so libFuzzer keeps the input.
int fuzz_one(std::string (*check)(std::string_view), const uint8_t* data, std::size_t size, const char* what);

// False for inputs whose count asks for more patterns than a fuzzer should
// set aside memory for; both checks skip those.
bool small_enough_to_check(std::string_view input);
