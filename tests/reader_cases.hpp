// Inputs whose reading is easy to get wrong, with what reading them must give.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

// Rows fill these fields by position, so the order of the fields is part of the table: a field
// moved or inserted here means editing every row.
struct reader_case {
    std::string name;
    std::string input;
    // Holds a value even when the count is refused: -3 stays -3, a count out of range is clamped
    // to the nearest int32_t limit, and a token that is no number gives 0.
    int32_t count;
    std::string text;
    // Includes a refused pattern as the last entry, but no entry for patterns the input lacks: "3
    // t ab Qx cd" gives ab and Qx, "3 x ab" gives ab alone.
    std::vector<std::string> patterns;
    read_end end;
    // Counts accepted patterns only, so after a refusal it is also the refused pattern's index: 1
    // for Qx in "3 t ab Qx cd".
    int32_t patterns_read;
    std::string rest;  // what stays unread
};

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
inline const std::vector<reader_case>& reader_cases() {
    using e = read_end;
    // Rows holding a NUL byte pass an explicit length, 9 for the input and 5 for its text, because
    // a plain literal would be cut at the NUL.
    static const std::vector<reader_case> cases = {
        {"ushers road", "2 ushers he she", 2, "ushers", {"he", "she"}, e::complete, 2, ""},
        {"empty input", "", 0, "", {}, e::no_input, 0, ""},
        {"whitespace only", " \t\n\v\f\r", 0, "", {}, e::no_input, 0, ""},
        {"not a number", "abc", 0, "", {}, e::count_not_number, 0, "abc"},
        {"zero patterns", "0 abc", 0, "abc", {}, e::complete, 0, ""},
        {"count runs into the text", "12abc", 12, "abc", {}, e::missing_patterns, 0, ""},
        {"hex is not read", "0x10", 0, "x10", {}, e::complete, 0, ""},
        {"lone plus", "+", 0, "", {}, e::count_not_number, 0, ""},
        {"lone minus before a token", "- 1 a", 0, "", {}, e::count_not_number, 0, " 1 a"},
        {"sign then letters", "+abc", 0, "", {}, e::count_not_number, 0, "abc"},
        {"double sign", "--1 a", 0, "", {}, e::count_not_number, 0, "-1 a"},
        {"plus sign", "+1 t a", 1, "t", {"a"}, e::complete, 1, ""},
        {"minus zero", "-0 t", 0, "t", {}, e::complete, 0, ""},
        {"leading zeros", "0002 t a b", 2, "t", {"a", "b"}, e::complete, 2, ""},
        {"negative", "-3 t a", -3, "", {}, e::negative_count, 0, " t a"},
        {"too large", "99999999999 t a", 2147483647, "", {}, e::count_out_of_range, 0, " t a"},
        {"one past the limit", "2147483648 t", 2147483647, "", {}, e::count_out_of_range, 0, " t"},
        {"too small", "-2147483649 t", -2147483648, "", {}, e::count_out_of_range, 0, " t"},
        {"smallest", "-2147483648 t", -2147483648, "", {}, e::negative_count, 0, " t"},
        {"overflows 64 bits", "123456789012345678901234567890 t", 2147483647, "", {}, e::count_out_of_range, 0, " t"},
        {"all six whitespace", "\t2\n\vtext\f\ra \r\nb\v", 2, "text", {"a", "b"}, e::complete, 2, "\v"},
        {"crlf lines", "2\r\nushers\r\nhe\r\nshe\r\n", 2, "ushers", {"he", "she"}, e::complete, 2, "\r\n"},
        {"more than n", "1 t a b c", 1, "t", {"a"}, e::complete, 1, " b c"},
        {"short input", "3 x ab", 3, "x", {"ab"}, e::missing_patterns, 1, ""},
        {"no text", "2", 2, "", {}, e::missing_text, 0, ""},
        {"no text after space", "2 \n", 2, "", {}, e::missing_text, 0, ""},
        {"rejected pattern", "3 t ab Qx cd", 3, "t", {"ab", "Qx"}, e::rejected_pattern, 1, " cd"},
        {"nul and high bytes in the text", std::string("1 a\0\xff\x80z a", 9), 1, std::string("a\0\xff\x80z", 5), {"a"},
         e::complete, 1, ""},
        {"digits as a pattern", "1 t 42", 1, "t", {"42"}, e::rejected_pattern, 0, ""},
    };
    return cases;
}
