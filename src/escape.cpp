#include <acmatch/detail/escape.hpp>

namespace acmatch::detail {

namespace {

bool shown_as_is(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '\'' && b != '\\'; }

}  // namespace

std::string quote_bytes(std::string_view bytes, std::size_t max_bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    const bool cut = bytes.size() > max_bytes;
    if (cut) bytes = bytes.substr(0, max_bytes);
    std::string out = "'";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (shown_as_is(b)) {
            out += c;
        } else {
            out += "\\x";
            out += hex[b >> 4U];
            out += hex[b & 15U];
        }
    }
    out += cut ? "'..." : "'";
    return out;
}

}  // namespace acmatch::detail
