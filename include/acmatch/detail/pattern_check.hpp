// The rule every pattern follows, for each way of building an automaton.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace acmatch::detail {

// Whether `c` is one of the letters a-z, the only bytes a pattern may hold.
inline bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// Whether `pattern` holds A-Z, and a copy with those as a-z (other bytes
// kept, to be refused by name): how ascii_case_insensitive takes patterns.
inline bool has_upper(std::string_view pattern) {
    for (const char c : pattern) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}
inline std::string ascii_lower(std::string_view pattern) {
    std::string lower(pattern);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return lower;
}

// Throws std::length_error when pattern `id` has 2^31 bytes or more.
void check_length(std::string_view pattern, int64_t id);

// Throws std::length_error when pattern `id` has 2^31 bytes or more, and
// pattern_error (trie.hpp) when it holds a byte outside a-z, for the first
// such byte.
void check_pattern(std::string_view pattern, int64_t id);

}  // namespace acmatch::detail
