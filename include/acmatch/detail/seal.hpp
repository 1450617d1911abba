// The checksum of the saved layout (see direct.hpp), for the saver and for
// tests that damage saved bytes behind it.
#pragma once

#include <span>

namespace acmatch::detail {

// Sets the checksum in `bytes` (48 bytes or more) to match its contents.
void seal(std::span<char> bytes);

}  // namespace acmatch::detail
