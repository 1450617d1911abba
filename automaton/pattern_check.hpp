// The rule every pattern follows, for each way of building an automaton.
#pragma once

#include <string_view>

// Whether `c` is one of the letters a-z, the only bytes a pattern may hold.
inline bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// Throws std::length_error when `pattern` has 2^31 bytes or more, and
// std::invalid_argument when it holds a byte outside a-z, naming the first
// such byte and its offset. The message starts with `name` ("pattern",
// "pattern 3").
void check_pattern(std::string_view pattern, std::string_view name);
