// Compressed files read as the bytes they hold: every format this build
// reads, its data made here by its own library, read back byte for byte
// (in members or frames, in reads of any size), cut short, corrupted, and
// followed by bytes that are none of it. (walk_test walks such a file
// against the naive matcher; file_mode_test the program's -z.)
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/file_text.hpp>

#include "compressed.hpp"

namespace {

using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using acmatch::test_support::compressed;

constexpr compression formats[] = {compression::gzip, compression::xz, compression::zstd, compression::bzip2};

// A file that holds `bytes`, removed with this.
class temp_file {
public:
    explicit temp_file(const std::string& bytes) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/acmatch_decompress_" +
                std::to_string(::getpid()) + "_" + std::to_string(count_++);
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~temp_file() { std::filesystem::remove(path_); }
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
    static inline int count_ = 0;
};

// What a walk reads of the file holding `bytes`, decompressed, in reads of
// `size` bytes (cycling through 1..7 when 0), up to a failure: the bytes,
// and the failure's words ("" when it read to its end).
struct read_back {
    std::string bytes;
    std::string failure;
    compression found = compression::none;
};
read_back read_all(const std::string& bytes, std::size_t size) {
    const temp_file file(bytes);
    read_back got;
    opened_text opened = open_text(file.path());
    got.found = read_decompressed(opened);
    std::vector<char> buffer(std::max<std::size_t>(size, 7));
    try {
        for (std::size_t n = 1;; ++n) {
            const std::size_t want = size != 0 ? size : 1 + n % 7;
            const std::size_t r = read_stream(opened.source(), buffer.data(), want);
            if (r == 0) break;
            got.bytes.append(buffer.data(), r);
        }
    } catch (const bad_data& e) {
        got.failure = e.what();
    }
    return got;
}

// Text of the letters patterns are made of, with line feeds, `size` bytes.
std::string letters(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text(size, ' ');
    const char pool[] = "hers he\n";
    for (char& c : text) c = pool[rng() % 8];
    return text;
}

#define SKIP_UNLESS_BUILT(c)                                                       \
    if (!can_decompress(c)) GTEST_SKIP() << "built without " << name_of(c); \
    static_assert(true)

class each_format : public ::testing::TestWithParam<compression> {};

// Empty, short and long texts (past the 64 KiB read of compressed bytes
// at a time), as one member and as three, read back whole in reads of 1-7
// bytes and of 1 MiB.
TEST_P(each_format, reads_back_every_byte_in_reads_of_any_size) {
    const compression c = GetParam();
    SKIP_UNLESS_BUILT(c);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, std::size_t{700'000}}) {
        const std::string text = letters(size, static_cast<unsigned>(size));
        const std::string one = compressed(c, text);
        ASSERT_FALSE(one.empty()) << name_of(c);
        const std::string part = text.substr(0, size / 3);
        const std::string three = compressed(c, part) + compressed(c, text.substr(size / 3)) + compressed(c, "");
        for (const auto& [data, what] : {std::pair{one, "one"}, std::pair{three, "three"}}) {
            for (const std::size_t read_size : {std::size_t{0}, std::size_t{1} << 20U}) {
                const read_back got = read_all(data, read_size);
                const std::string shown = std::string(name_of(c)) + ", " + std::to_string(size) + " bytes in " + what +
                                          ", reads of " + std::to_string(read_size);
                EXPECT_EQ(got.found, c) << shown;
                EXPECT_EQ(got.failure, "") << shown;
                EXPECT_TRUE(got.bytes == text) << shown << ": " << got.bytes.size() << " bytes back";
            }
        }
    }
}

// Cut anywhere short of its end, the data fails as ending early, once every
// byte before the cut that the format lets out has come. Regression: cut in
// a second bzip2 stream before its first block, the data ended quietly, as
// if bytes that are no stream followed the first.
TEST_P(each_format, data_cut_short_ends_early_after_the_bytes_before_the_cut) {
    const compression c = GetParam();
    SKIP_UNLESS_BUILT(c);
    const std::string text = letters(200'000, 7);
    const std::string first = compressed(c, text.substr(0, 1000));
    const std::string data = first + compressed(c, text.substr(1000));
    std::size_t most = 0;
    for (std::size_t cut = magic_bytes; cut < data.size(); cut += 1 + cut / 8) {
        // The first member whole, and too little of the second to tell it
        // from bytes that follow the last: whole data, not cut short.
        if (cut >= first.size() && cut < first.size() + 4) continue;
        const read_back got = read_all(data.substr(0, cut), 0);
        const std::string shown = std::string(name_of(c)) + " cut at " + std::to_string(cut) + " of " +
                                  std::to_string(data.size());
        EXPECT_EQ(got.failure, std::string("the ") + name_of(c) + " data ends early") << shown;
        EXPECT_TRUE(text.starts_with(got.bytes)) << shown;
        most = std::max(most, got.bytes.size());
    }
    EXPECT_GT(most, text.size() / 3) << name_of(c) << ": what comes before a cut is given";
}

// A changed byte is caught by the format's own check.
TEST_P(each_format, a_changed_byte_is_corrupt_data) {
    const compression c = GetParam();
    SKIP_UNLESS_BUILT(c);
    const std::string text = letters(50'000, 9);
    std::string data = compressed(c, text);
    data[data.size() / 2] = static_cast<char>(data[data.size() / 2] ^ 0x10);
    const read_back got = read_all(data, 1 << 20U);
    EXPECT_TRUE(got.failure.starts_with(std::string("the ") + name_of(c) + " data is corrupt")) << got.failure;
}

INSTANTIATE_TEST_SUITE_P(decompress, each_format, ::testing::ValuesIn(formats),
                         [](const ::testing::TestParamInfo<compression>& info) { return name_of(info.param); });

// What gzip and bzip2 leave unread after their last member (zeros that pad
// a tape block, or anything else) is left unread here too; xz's padding is
// its own, and zstd refuses bytes that begin no frame.
TEST(decompress, bytes_after_the_last_member_are_left_as_the_tools_leave_them) {
    const std::string text = letters(30'000, 3);
    struct trailing_case {
        compression c;
        std::string after;
        std::string failure;  // "" when the text comes back whole
    };
    const std::vector<trailing_case> cases = {
        {compression::gzip, std::string(512, '\0'), ""},
        {compression::gzip, "junk after the member\n", ""},
        {compression::bzip2, "junk after the stream\n", ""},
        {compression::xz, std::string(8, '\0'), ""},  // stream padding: four zero bytes at a time
        {compression::zstd, "junk", "the zstd data is corrupt: Unknown frame descriptor"},
    };
    for (const trailing_case& t : cases) {
        if (!can_decompress(t.c)) continue;
        const read_back got = read_all(compressed(t.c, text) + t.after, 4096);
        EXPECT_EQ(got.failure, t.failure) << name_of(t.c) << " + " << t.after.size() << " bytes";
        EXPECT_TRUE(got.bytes == text) << name_of(t.c) << " + " << t.after.size() << " bytes";
    }
}

// A file that only looks like a compressed one at a glance is read as it
// is: no format is guessed from fewer bytes than its magic.
TEST(decompress, text_that_is_not_compressed_is_read_as_it_is) {
    for (const std::string& text : {std::string(""), std::string("\x1f"), std::string("BZh5 is no bzip2 file\n"),
                                   std::string("hers he she\n"), std::string("\xfd" "7zX", 4)}) {
        const read_back got = read_all(text, 3);
        EXPECT_EQ(got.found, compression::none) << text;
        EXPECT_EQ(got.failure, "") << text;
        EXPECT_EQ(got.bytes, text);
    }
}

// Every format's magic, as the tools write their first bytes, and bytes
// one short of it or one off.
TEST(decompress, each_magic_tells_its_format) {
    using namespace std::string_literals;
    struct magic_case {
        std::string head;
        compression c;
    };
    const std::vector<magic_case> cases = {
        {"\x1f\x8b\x08\x00"s, compression::gzip},
        {"\x1f\x8c\x08\x00"s, compression::none},
        {"\xfd" "7zXZ\0\0\x04"s, compression::xz},
        {"\xfd" "7zXY\0\0\x04"s, compression::none},
        {"\x28\xb5\x2f\xfd\x00"s, compression::zstd},
        {"\x28\xb5\x2f\xfe\x00"s, compression::none},
        {"\x50\x2a\x4d\x18\x04\x00\x00\x00"s, compression::zstd},  // a skippable frame, as pzstd starts
        {"\x5f\x2a\x4d\x18\x00\x00\x00\x00"s, compression::zstd},
        {"\x60\x2a\x4d\x18\x00\x00\x00\x00"s, compression::none},
        {"\x50\x2a\x4d\x19\x00\x00\x00\x00"s, compression::none},
        {"BZh91AY&SY"s, compression::bzip2},
        {"BZh9\x17\x72\x45\x38\x50\x90"s, compression::bzip2},  // an empty stream
        {"BZh0" "1AY&SY"s, compression::none},
        {"BZh9" "1AY&SZ"s, compression::none},
    };
    for (const magic_case& m : cases) EXPECT_EQ(compression_of(m.head), m.c) << testing::PrintToString(m.head);
}

#if ACMATCH_HAVE_ZSTD
// A zstd skippable frame of `size` bytes of `fill`.
std::string skippable_frame(std::size_t size, char fill) {
    std::string frame = "\x53\x2a\x4d\x18";
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((size >> (8 * i)) & 0xFFU);
    return frame + std::string(size, fill);
}

// Regression: a file that starts with a skippable frame, as pzstd writes
// it, was read as raw bytes. Skippable frames before, between and after
// frames hold nothing of the text.
TEST(decompress, zstd_skippable_frames_are_passed_over_wherever_they_lie) {
    const std::string text = letters(300'000, 11), half = text.substr(0, 100'000), rest = text.substr(100'000);
    const std::string a = compressed(compression::zstd, half), b = compressed(compression::zstd, rest);
    for (const std::string& bytes : {skippable_frame(8, 'x') + a + b, a + skippable_frame(0, 'x') + b,
                                     a + b + skippable_frame(70'000, 'h'),
                                     skippable_frame(4, '\0') + a + skippable_frame(9, 'q') + b + skippable_frame(1, 'z')}) {
        const read_back got = read_all(bytes, 5000);
        EXPECT_EQ(got.found, compression::zstd);
        EXPECT_EQ(got.failure, "");
        EXPECT_TRUE(got.bytes == text) << got.bytes.size() << " bytes of " << text.size();
    }
}

// A frame whose window the decoder may take (2 GiB, as zstd -d --long=31
// takes) is read; a bigger one is refused as needing too much memory, not
// as corrupt (it was "Frame requires too much memory for decoding").
TEST(decompress, zstd_windows_up_to_two_gib_are_read_and_bigger_ones_refused_for_memory) {
    // A frame header without a content size, its window 2^(10 + exponent)
    // bytes, then one raw last block holding "x".
    const auto frame_with_window = [](int exponent) {
        return std::string("\x28\xb5\x2f\xfd\x00", 5) + static_cast<char>(exponent << 3) + std::string("\x09\x00\x00x", 4);
    };
    for (const int exponent : {17, 19, 21}) {  // 128 MiB, 512 MiB, 2 GiB
        const read_back within = read_all(frame_with_window(exponent), 100);
        EXPECT_EQ(within.failure, "") << exponent;
        EXPECT_EQ(within.bytes, "x") << exponent;
    }
    const read_back beyond = read_all(frame_with_window(22), 100);  // 4 GiB
    EXPECT_EQ(beyond.failure, "the zstd data needs more memory than allowed");
    EXPECT_EQ(beyond.bytes, "");
}
#endif

#if ACMATCH_HAVE_LZMA
// An xz stream whose header asks for a dictionary past the decoders' limit
// is refused for it at once, not decoded into gigabytes; one within the
// limit (512 MiB, 1.5 GiB: xz's largest) is decoded.
TEST(decompress, xz_dictionaries_past_the_limit_are_refused_for_memory) {
    const std::string text = letters(10'000, 3);
    // The block header follows the 12-byte stream header: its size byte,
    // flags, then the LZMA2 filter (id 0x21, 1 byte of properties: the
    // dictionary size, (2 | b & 1) << (b / 2 + 11)) and, at its end, its CRC32.
    const auto with_dictionary = [&](char b) {
        std::string packed = compressed(compression::xz, text);
        const std::size_t block = 12, header_size = (static_cast<unsigned char>(packed[block]) + 1U) * 4U;
        const std::size_t filter = packed.find("\x21\x01", block);
        EXPECT_LT(filter, block + header_size);
        packed[filter + 2] = b;
        const uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(packed.data() + block), header_size - 4, 0);
        for (int i = 0; i < 4; ++i) packed[block + header_size - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xFFU);
        return packed;
    };
    const read_back refused = read_all(with_dictionary(40), 4096);  // 4 GiB
    EXPECT_EQ(refused.failure, "the xz data needs more memory than allowed");
    EXPECT_EQ(refused.bytes, "");
    for (const char b : {char{34}, char{37}}) {  // 512 MiB, 1.5 GiB
        const read_back got = read_all(with_dictionary(b), 4096);
        EXPECT_EQ(got.failure, "") << int{b};
        EXPECT_TRUE(got.bytes == text) << int{b};
    }
}
#endif

}  // namespace
