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

// A file's name as output lines show it (FILE:START:PATTERN, and the lines
// of -c and -l), the one rule of the program and acmatch.dask: a name with
// no control byte as it is; one holding a control byte (a line feed would
// start a line of its own) with its backslashes doubled and each control
// byte escaped: \n, \t, \r, or \xHH. (-Z writes names as they are.)
std::string name_in_lines(std::string_view name);

// `bytes` as a JSON string, quotes included: valid UTF-8 as it stands
// (quote, backslash and control characters escaped), any other byte b as
// \udcXX (what Python's "surrogateescape" reads back as b).
std::string json_string(std::string_view bytes);

}  // namespace acmatch::detail
