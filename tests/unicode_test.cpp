// Unicode's tables as the walks read them (detail/unicode.hpp): word
// characters and the UTF-8 decoder, against known code points and byte
// sequences.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <acmatch/detail/unicode.hpp>

namespace {

using acmatch::detail::is_word_code_point;
using acmatch::detail::utf8_sequence;
using acmatch::detail::word_character_at;

TEST(unicode, word_characters_are_letters_marks_numbers_and_connectors) {
    struct row {
        char32_t code;
        bool word;
    };
    const row rows[] = {
        {'a', true},      {'Z', true},      {'_', true},      {'7', true},      {0xE9, true},      // é
        {0x3C3, true},    {0x436, true},    {0x663, true},    {0x301, true},    {0x5B57, true},    // σ ж ٣ ◌́ 字
        {0x1D400, true},  {0x203F, true},                                                       // 𝐀 ‿ (Pc)
        {' ', false},     {'-', false},     {0xA0, false},    {0x2019, false},  {0x201C, false},  // nbsp ’ “
        {0x2014, false},  {0x2500, false},  {0x1F600, false}, {0x10FFFF, false}, {0xD800, false},
        {0x110000, false},
    };
    for (const row& r : rows) EXPECT_EQ(is_word_code_point(r.code), r.word) << std::hex << uint32_t{r.code};
}

TEST(unicode, the_decoder_takes_valid_utf8_only) {
    struct row {
        std::string bytes;
        std::size_t length;  // 0: none starts there
        char32_t code;
    };
    const std::vector<row> rows = {
        {"a", 0, 0},                      {"\xc3\xa9", 2, 0xE9},           {"\xe2\x80\x99", 3, 0x2019},
        {"\xf0\x9d\x90\x80", 4, 0x1D400}, {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
        {"\xc0\x80", 0, 0},               {"\xc1\xbf", 0, 0},              {"\xe0\x80\x80", 0, 0},   // overlong
        {"\xed\xa0\x80", 0, 0},           {"\xf4\x90\x80\x80", 0, 0},      {"\xf5\x80\x80\x80", 0, 0},
        {"\xc3", 0, 0},                   {"\xe2\x80", 0, 0},              {"\xa9", 0, 0},           // cut, lone
        {"\xc3" "a", 0, 0},               {"\xff", 0, 0},
    };
    for (const row& r : rows) {
        char32_t code = 0;
        const std::size_t n = utf8_sequence(r.bytes, 0, code);
        EXPECT_EQ(n, r.length) << r.bytes.size() << " bytes";
        if (n > 0) {
            EXPECT_EQ(uint32_t{code}, uint32_t{r.code});
        }
    }
    // A byte inside a character is part of it; a lone continuation byte is no character.
    const std::string text = "caf\xc3\xa9 \xa9\xe2\x80\x99";
    EXPECT_TRUE(word_character_at(text, 4));   // the second byte of é
    EXPECT_FALSE(word_character_at(text, 6));  // a lone 0xA9
    EXPECT_FALSE(word_character_at(text, 9));  // inside ’
}

}  // namespace
