// The rule every pattern follows, for each way of building an automaton.
#pragma once

#include <string_view>

// Throws std::length_error when `pattern` has 2^31 bytes or more, and
// std::invalid_argument when it holds a byte outside a-z, naming the first
// such byte and its offset. The message starts with `name` ("pattern",
// "pattern 3").
void check_pattern(std::string_view pattern, std::string_view name);
