// Unicode's tables as the walks read them (detail/unicode.hpp): word
// characters, simple case folding and the UTF-8 decoder, against known
// code points and, where Debian's unicode-data is installed, against every
// line of CaseFolding.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <acmatch/detail/unicode.hpp>

namespace {

using acmatch::detail::is_word_code_point;
using acmatch::detail::simple_fold;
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

TEST(unicode, simple_folding_takes_one_code_point_to_one) {
    const std::pair<char32_t, char32_t> rows[] = {
        {'A', 'a'},        {'a', 'a'},        {0xC9, 0xE9},      {0x3A3, 0x3C3},  {0x3C2, 0x3C3},  // É Σ ς
        {0x212A, 'k'},     {0x17F, 's'},      {0x1E9E, 0xDF},    {0x10400, 0x10428},                // K ſ ẞ 𐐀
        {0xAB70, 0x13A0},  {0x1F600, 0x1F600}, {0x110000, 0x110000},
    };
    for (const auto& [code, folded] : rows) {
        EXPECT_EQ(uint32_t{simple_fold(code)}, uint32_t{folded}) << std::hex << uint32_t{code};
    }
}

// Every entry of status C or S folds as the file says; every other code
// point folds to itself.
TEST(unicode, folding_is_case_folding_txt_line_by_line) {
    std::ifstream file("/usr/share/unicode/CaseFolding.txt");
    if (!file) GTEST_SKIP() << "Debian's unicode-data is not installed here";
    std::vector<char32_t> folds(0x110000);
    for (char32_t c = 0; c < 0x110000; ++c) folds[c] = c;
    std::size_t entries = 0;
    for (std::string line; std::getline(file, line);) {
        line = line.substr(0, line.find('#'));
        std::stringstream fields(line);
        std::string code, status, mapping;
        if (!std::getline(fields, code, ';') || !std::getline(fields, status, ';') || !std::getline(fields, mapping, ';')) continue;
        if (status != " C" && status != " S") continue;
        folds[std::stoul(code, nullptr, 16)] = static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
        ++entries;
    }
    EXPECT_GT(entries, 1400U);
    for (char32_t c = 0; c < 0x110000; ++c) ASSERT_EQ(uint32_t{simple_fold(c)}, uint32_t{folds[c]}) << std::hex << uint32_t{c};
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
