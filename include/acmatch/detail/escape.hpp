// Shows input bytes in messages: printable ASCII as itself, every other byte
// (and the quote and backslash) as \xNN, so a message stays one clean line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace acmatch::detail {

// `bytes` in single quotes, escaped; cut after `max_bytes` input bytes with
// "..." after the closing quote.
std::string quote_bytes(std::string_view bytes, std::size_t max_bytes = 32);

}  // namespace acmatch::detail
