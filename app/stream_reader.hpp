// The reference reader: formatted extraction from a std::istream in the
// classic locale. Slow but plainly right; the fast reader must agree with it.
#pragma once

#include <istream>

#include "run.hpp"

namespace acmatch::app {

run_input read_and_build(std::istream& in);

}  // namespace acmatch::app
