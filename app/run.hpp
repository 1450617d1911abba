// What one run holds after reading its input and building its automaton, and
// the one driver that does both over any token source.
//
// A token source reads the input in order, the way formatted extraction from
// a stream does: every read first skips whitespace (space, \t, \n, \v, \f,
// \r); the count is an optional sign and decimal digits, ending before the
// first byte that cannot continue it; a token runs to the next whitespace or
// the end of the input. Once a read fails, every later read fails too.
// It provides:
//   count_read read_count(int32_t& value);  // value: 0 when not a number,
//                                            // the nearest limit when out of range
//   bool read_pattern(std::string& token);   // false: input ended (token untouched);
//                                            // a long token may be read only up to
//                                            // a byte outside a-z
//   std::size_t most_tokens_left();          // no more tokens than this remain
//                                            // (0 when unknown)
//   bool read_text(std::string& copy, std::string_view& view);
//                                            // a token, or a view that stays
//                                            // valid while the source's input does
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <acmatch/detail/text_source.hpp>
#include <acmatch/trie.hpp>

namespace acmatch::app {

// How reading the count ended.
enum class count_read { ok, no_input, not_number, out_of_range };

// How reading and building ended.
enum class read_end {
    complete,            // count, text and all patterns read and inserted
    no_input,            // nothing but whitespace
    count_not_number,    // first token is not a decimal number
    count_out_of_range,  // count beyond the signed 32-bit range
    negative_count,      // count below zero
    missing_text,        // input ended before the text
    missing_patterns,    // input ended after patterns_read of count patterns
    rejected_pattern,    // insert refused pattern number patterns_read
};

// A read-only mapping of the input file, released with the run.
struct input_mapping {
    std::string_view bytes;  // the mapped bytes; empty when nothing is mapped

    input_mapping() = default;
    ~input_mapping();
    input_mapping(const input_mapping&) = delete;
    input_mapping& operator=(const input_mapping&) = delete;
    input_mapping(input_mapping&& other) noexcept : bytes(std::exchange(other.bytes, {})) {}
    input_mapping& operator=(input_mapping&& other) noexcept {
        std::swap(bytes, other.bytes);
        return *this;
    }
};

struct run_input {
    input_mapping mapping;              // the input file, when it was mapped
    int32_t count = 0;                  // N as read (0 when not a number)
    std::string text_copy;              // the text token, when it was copied
    std::string_view text_in_input;     // the text token, when it lies in `mapping`
    int text_fd = -1;                   // a file mapped as `mapping`, which holds the text token too, else -1
    uint64_t text_file_offset = 0;      // with text_fd: the text token's offset in it
    std::vector<std::string> patterns;  // the patterns read, in order
    trie automaton;                     // every pattern inserted, links set
    read_end end = read_end::complete;  // how the read ended
    int32_t patterns_read = 0;          // patterns read (rejected_pattern: its index)
    std::string rejection;              // insert's message for a rejected pattern
    // The text's end was taken from the patterns at the input's end, not
    // read (fd_reader.hpp): it holds only if the text holds no whitespace.
    // The offset in the input file to read it all again from; -1: read.
    int64_t reread_from = -1;

    // The text token; empty when missing.
    std::string_view text() const { return text_in_input.data() != nullptr ? text_in_input : text_copy; }

    // Where the walk reads the text token: in memory, or from the input
    // file when it lies there.
    detail::text_source source() const {
        if (text_fd >= 0) return detail::text_source::mapped(text(), text_fd, text_file_offset);
        return detail::text_source::memory(text());
    }
};

// Reads the count, the text and the patterns from `source`, inserting each
// pattern as soon as it is read, then builds the automaton. The pattern list
// grows with the patterns read; up front it sets aside only room for as many
// as the input after the text can still hold, so a huge count over a short
// input, or over a long text, costs nothing. Stops right after the count when it is negative or out of range,
// when the input ends before the text or a pattern (the run is an error
// then, so missing patterns are not inserted), and at a pattern that insert
// refuses. Allocation failures propagate as std::bad_alloc.
template <class token_source>
void build_run(token_source& source, run_input& run) {
    const count_read how = source.read_count(run.count);
    if (how == count_read::no_input) { run.end = read_end::no_input; return; }
    if (how == count_read::out_of_range) { run.end = read_end::count_out_of_range; return; }
    if (run.count < 0) { run.end = read_end::negative_count; return; }
    const bool have_text = source.read_text(run.text_copy, run.text_in_input);
    if (!have_text && how == count_read::ok) { run.end = read_end::missing_text; return; }
    // Room for as many patterns as the input after the text can hold: the
    // text's own bytes hold none.
    run.patterns.reserve(std::min(static_cast<std::size_t>(run.count), source.most_tokens_left()));
    for (int32_t i = 0; i < run.count; ++i) {
        std::string pattern;
        if (!source.read_pattern(pattern)) { run.end = read_end::missing_patterns; return; }
        ++run.patterns_read;
        run.patterns.push_back(std::move(pattern));
        try {
            run.automaton.insert(run.patterns.back());
        } catch (const std::logic_error& e) {  // invalid_argument or length_error: a refused pattern
            run.end = read_end::rejected_pattern;
            run.patterns_read = i;
            run.rejection = e.what();
            return;
        }
    }
    run.automaton.create_automaton();
    if (how == count_read::not_number) run.end = read_end::count_not_number;
}

// The one-line message for a run that did not end complete ("" when it did).
std::string error_message(const run_input& run);

}  // namespace acmatch::app
