// Compressed files read as the bytes they hold (the program's -z, the
// Python module's decompress=True, acmatch.dask): gzip, xz, zstd and bzip2,
// each through its own library, told apart by the magic bytes a file starts
// with (never by its name), so a file that is not compressed is read as it
// is.
//
// A compressed text is a stream (text_source::stream): read in order, on
// one thread, its offsets those of the decompressed bytes. Concatenated
// members or frames are read one after another, as gzip -d, xz -d, zstd -d
// and bzip2 -d read them; bytes after the last gzip or bzip2 member that do
// not start another are left unread, as gzip leaves "trailing garbage".
//
// Each library is optional at build time (a plain build without its -dev
// package, the cross build for ARM): a file in a format the build cannot
// read fails as bad_data, saying so, as does data that is corrupt or ends
// early. Those failures are the file's own: a walk over many files reports
// them and goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <acmatch/detail/file_text.hpp>

namespace acmatch::detail {

enum class compression : uint8_t { none, gzip, xz, zstd, bzip2 };

// The most memory one file's decoder may take, as `xz --memlimit` sets it:
// what `zstd -d --long=31` and `xz -d` of any xz preset need (a 2 GiB
// window and 1.5 GiB dictionary) and a little more. Data that asks for more
// fails as bad_data ("the FORMAT data needs more memory than allowed").
inline constexpr uint64_t decoder_memory_limit = (uint64_t{2} << 30U) + (uint64_t{64} << 20U);

// The bytes a file's first ones are compared with: every format's magic
// (bzip2's with the first block's own) fits in them.
inline constexpr std::size_t magic_bytes = 10;

// The compression whose magic `head` (a text's first bytes) starts with.
compression compression_of(std::string_view head);

// "gzip", "xz", "zstd", "bzip2" ("" for none).
const char* name_of(compression c);

// Whether this build reads `c` (none: always).
bool can_decompress(compression c);

// The formats this build reads, by name, space-separated ("" for none).
std::string decompressed_formats();

// From now on `opened` gives the decompressed bytes, when its text starts
// as a compressed file does; otherwise it is left as it was. Returns the
// compression found. Throws read_failed or file_shrank (reading its first
// bytes), and bad_data for a format this build cannot read; the reads that
// follow throw bad_data when the data is corrupt or ends early.
compression read_decompressed(opened_text& opened);

}  // namespace acmatch::detail
