/*
 * Turns raw bytes into printable text in three forms: a quoted excerpt, a name that stays on one
 * line, and a JSON string. All three write hex digits from one table, high half of the byte first.
 */
#include <acmatch/detail/escape.hpp>

#include <acmatch/detail/unicode.hpp>

namespace acmatch::detail {

namespace {

constexpr char hex[] = "0123456789abcdef";

bool shown_as_is(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '\'' && b != '\\'; }
bool is_control(unsigned char b) { return b < 0x20 || b == 0x7f; }

}  // namespace

// The limit counts input bytes, not characters written: one byte can grow to four. The dots of a
// cut excerpt follow the closing quote, so they can't be taken for content.
std::string quote_bytes(std::string_view bytes, std::size_t max_bytes) {
    const bool cut = bytes.size() > max_bytes;
    if (cut) bytes = bytes.substr(0, max_bytes);
    std::string out = "'";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (shown_as_is(b)) {
            out += c;
        } else {
            // A quote or backslash comes here too: ' becomes \x27, so a bare quote only ever
            // closes the excerpt.
            out += "\\x";
            out += hex[b >> 4U];
            out += hex[b & 15U];
        }
    }
    out += cut ? "'..." : "'";
    return out;
}

std::string name_in_lines(std::string_view name) {
    bool plain = true;
    for (const char c : name) plain = plain && !is_control(static_cast<unsigned char>(c));
    // Backslashes are doubled only in names that hold a control byte; a\b alone returns unchanged.
    if (plain) return std::string(name);
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\r') {
            out += "\\r";
        } else if (is_control(b)) {
            out += "\\x";
            out += hex[b >> 4U];
            out += hex[b & 15U];
        } else {
            out += c;
        }
    }
    return out;
}

std::string json_string(std::string_view bytes) {
    std::string out = "\"";
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = byte(i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4U];
            out += hex[c & 15U];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (char32_t code = 0; const std::size_t n = utf8_sequence(bytes, i, code)) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\\udc";
            out += hex[c >> 4U];
            out += hex[c & 15U];
            ++i;
        }
    }
    out += '"';
    return out;
}

}  // namespace acmatch::detail
