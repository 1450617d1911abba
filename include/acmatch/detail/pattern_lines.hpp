// Patterns as a command line gives them, one rule for the program and the
// Dask command line: a patterns file (-f) and a pattern argument (-e).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace acmatch::detail {

// The patterns of a patterns file's bytes: one a line, CR LF a line end, a
// last line without its end kept. As grep takes it, a blank line is the
// empty pattern, as -e '' is (it occurs at every offset, in every line).
std::vector<std::string> pattern_lines(std::string_view bytes);

// The patterns of one -e argument: as grep takes it, a line feed separates
// two patterns, and every piece is one (an empty one too, as -e '' is).
std::vector<std::string> pattern_argument(std::string_view argument);

}  // namespace acmatch::detail
