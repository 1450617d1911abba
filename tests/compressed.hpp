// Compressed data for the tests, made by each format's own library: what
// the decompressing readers (detail/decompress.hpp) must read back. A
// format this build does not read gives "" (and its tests skip).
#pragma once

#include <string>

#include <acmatch/detail/decompress.hpp>

#if ACMATCH_HAVE_ZLIB
#include <zlib.h>
#endif
#if ACMATCH_HAVE_LZMA
#include <lzma.h>
#endif
#if ACMATCH_HAVE_ZSTD
#include <zstd.h>
#endif
#if ACMATCH_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace acmatch::test_support {

// `text` compressed as one member (gzip, bzip2), stream (xz) or frame
// (zstd), each with its check of the data; bzip2's in its smallest blocks
// (100 kB), so that data cut short still lets the blocks before the cut out.
inline std::string compressed(acmatch::detail::compression c, [[maybe_unused]] const std::string& text) {
    using acmatch::detail::compression;
    std::string out;
    switch (c) {
#if ACMATCH_HAVE_ZLIB
        case compression::gzip: {
            z_stream z{};
            if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) break;
            out.resize(deflateBound(&z, text.size()) + 64);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
            z.avail_in = static_cast<uInt>(text.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int status = deflate(&z, Z_FINISH);
            out.resize(status == Z_STREAM_END ? z.total_out : 0);
            deflateEnd(&z);
            break;
        }
#endif
#if ACMATCH_HAVE_LZMA
        case compression::xz: {
            out.resize(lzma_stream_buffer_bound(text.size()));
            std::size_t size = 0;
            if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                        text.size(), reinterpret_cast<uint8_t*>(out.data()), &size,
                                        out.size()) != LZMA_OK) {
                size = 0;
            }
            out.resize(size);
            break;
        }
#endif
#if ACMATCH_HAVE_ZSTD
        case compression::zstd: {
            ZSTD_CCtx* cc = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(cc, ZSTD_c_checksumFlag, 1);
            out.resize(ZSTD_compressBound(text.size()));
            const std::size_t size = ZSTD_compress2(cc, out.data(), out.size(), text.data(), text.size());
            out.resize(ZSTD_isError(size) ? 0 : size);
            ZSTD_freeCCtx(cc);
            break;
        }
#endif
#if ACMATCH_HAVE_BZIP2
        case compression::bzip2: {
            out.resize(text.size() + text.size() / 100 + 600);
            auto size = static_cast<unsigned>(out.size());
            if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                         static_cast<unsigned>(text.size()), 1, 0, 0) != BZ_OK) {
                size = 0;
            }
            out.resize(size);
            break;
        }
#endif
        default:
            break;
    }
    return out;
}

}  // namespace acmatch::test_support
