// The rule every pattern follows, for each way of building an automaton.
#pragma once

#include <cstdint>
#include <string_view>

namespace acmatch::detail {

// Whether `c` is one of the letters a-z, the only bytes a pattern may hold.
inline bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// Throws std::length_error when pattern `id` has 2^31 bytes or more, and
// pattern_error (trie.hpp) when it holds a byte outside a-z, for the first
// such byte.
void check_pattern(std::string_view pattern, int64_t id);

}  // namespace acmatch::detail
