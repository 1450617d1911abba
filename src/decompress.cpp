#include <acmatch/detail/decompress.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if ACMATCH_HAVE_ZLIB
#include <zlib.h>
#endif
#if ACMATCH_HAVE_LZMA
#include <lzma.h>
#endif
#if ACMATCH_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if ACMATCH_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace acmatch::detail {

namespace {

bool starts(std::string_view head, std::string_view magic) { return head.starts_with(magic); }

// The shape every decoder shares. Compressed bytes come from `from_`
// input_bytes at a time; read() asks the library to turn them into the
// caller's bytes until those are full or the data ends. A step that
// neither takes nor gives a byte, with all the input taken and none left
// to come, is the end: the decoder's at_end() says whether the data was
// whole there.
class decoder : public byte_stream {
public:
    // The bytes given before a failure come first; the failure comes at
    // the next call.
    std::size_t read(char* into, std::size_t size) final {
        if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
        std::size_t got = 0;
        try {
            while (got < size && !done_) {
                if (next_ == end_ && !ended_) refill();
                const char* const was = next_;
                const std::size_t n = step(into + got, std::min<std::size_t>(size - got, INT_MAX));
                got += n;
                if (done_ || n > 0 || next_ != was) continue;
                if (next_ != end_) corrupt();
                if (ended_) at_end();
            }
        } catch (...) {
            if (got == 0) throw;
            failed_ = std::current_exception();
            done_ = true;
        }
        return got;
    }

protected:
    static constexpr std::size_t input_bytes = std::size_t{64} << 10U;

    decoder(std::unique_ptr<byte_stream> from, const char* name)
        : from_(std::move(from)), in_(input_bytes), name_(name) {}

    // Turns input from next_ on into at most `size` bytes at `out`,
    // moving next_ past what it took; returns the bytes given.
    virtual std::size_t step(char* out, std::size_t size) = 0;
    // The input is over and no step gives more: sets done_, or throws
    // when the data ends early.
    virtual void at_end() { ends_early(); }

    // The data asks for more memory than a file's decoder may take.
    [[noreturn]] void needs_too_much() const {
        throw bad_data(std::string("the ") + name_ + " data needs more memory than allowed");
    }
    [[noreturn]] void ends_early() const { throw bad_data(std::string("the ") + name_ + " data ends early"); }
    [[noreturn]] void corrupt(const char* why = nullptr) const {
        std::string what = std::string("the ") + name_ + " data is corrupt";
        if (why != nullptr && *why != '\0') what += std::string(": ") + why;
        throw bad_data(what);
    }
    std::size_t left() const { return static_cast<std::size_t>(end_ - next_); }

    // Whether the input ahead starts with `magic` (reading more when fewer
    // bytes lie ahead): after a member or stream, whether another follows.
    bool ahead_is(std::string_view magic) {
        while (left() < magic.size() && !ended_) {
            const std::size_t kept = left();
            std::memmove(in_.data(), next_, kept);
            const std::size_t n = read_all(in_.data() + kept, in_.size() - kept);
            next_ = in_.data();
            end_ = next_ + kept + n;
            ended_ = n == 0;
        }
        return std::string_view(next_, left()).starts_with(magic);
    }

    // A member (gzip, bzip2) ended: another may follow.
    void member_ended() { between_ = true; }
    // Whether another member starts here, after one ended (its magic
    // ahead): the decoder then starts afresh. Bytes that start none end the
    // data there, unread.
    bool member_starts(std::string_view magic) {
        if (!between_) return false;
        between_ = false;
        if (ahead_is(magic)) return true;
        done_ = true;
        return false;
    }

    const char* next_ = nullptr;  // the input not yet taken: [next_, end_)
    const char* end_ = nullptr;
    bool ended_ = false;  // no input comes after end_
    bool done_ = false;   // the data's end was reached: read gives 0 from now on

private:
    std::exception_ptr failed_;  // thrown at the next read
    bool between_ = false;       // a member ended, and no other has begun
    void refill() {
        const std::size_t n = read_all(in_.data(), in_.size());
        next_ = in_.data();
        end_ = next_ + n;
        ended_ = n == 0;
    }
    std::size_t read_all(char* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const std::size_t n = from_->read(into + got, size - got);
            if (n == 0) break;
            got += n;
        }
        return got;
    }

    std::unique_ptr<byte_stream> from_;
    std::vector<char> in_;
    const char* name_;
};

#if ACMATCH_HAVE_ZLIB
// gzip, member after member. Bytes after a member that do not start
// another (zeros that pad a tape block, say) end the data there, unread.
class gzip_decoder final : public decoder {
public:
    explicit gzip_decoder(std::unique_ptr<byte_stream> from) : decoder(std::move(from), "gzip") {
        if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~gzip_decoder() override { inflateEnd(&z_); }

private:
    std::size_t step(char* out, std::size_t size) override {
        if (member_starts("\x1f\x8b")) inflateReset(&z_);
        if (done_) return 0;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next_));
        z_.avail_in = static_cast<uInt>(std::min<std::size_t>(left(), INT_MAX));
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(size);
        const int status = inflate(&z_, Z_NO_FLUSH);
        next_ = reinterpret_cast<const char*>(z_.next_in);
        switch (status) {
            case Z_OK:
            case Z_BUF_ERROR:  // no progress possible now: more input is wanted
                break;
            case Z_STREAM_END:
                member_ended();
                break;
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default:
                corrupt(z_.msg);
        }
        return size - z_.avail_out;
    }

    z_stream z_{};
};
#endif

#if ACMATCH_HAVE_LZMA
// xz, stream after stream (and their padding), as xz -d reads them.
class xz_decoder final : public decoder {
public:
    explicit xz_decoder(std::unique_ptr<byte_stream> from) : decoder(std::move(from), "xz") {
        if (lzma_stream_decoder(&s_, decoder_memory_limit, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
    }
    ~xz_decoder() override { lzma_end(&s_); }

private:
    std::size_t step(char* out, std::size_t size) override {
        s_.next_in = reinterpret_cast<const uint8_t*>(next_);
        s_.avail_in = left();
        s_.next_out = reinterpret_cast<uint8_t*>(out);
        s_.avail_out = size;
        // The decoder is told the input's end, so that it checks the last stream is whole.
        const lzma_ret status = lzma_code(&s_, ended_ && left() == 0 ? LZMA_FINISH : LZMA_RUN);
        next_ = reinterpret_cast<const char*>(s_.next_in);
        switch (status) {
            case LZMA_OK:
            case LZMA_BUF_ERROR:  // no progress: ends early, if at the input's end (at_end)
                break;
            case LZMA_STREAM_END:
                done_ = true;
                break;
            case LZMA_MEM_ERROR:
                throw std::bad_alloc();
            case LZMA_MEMLIMIT_ERROR:
                needs_too_much();
            default:
                corrupt();
        }
        return size - s_.avail_out;
    }

    lzma_stream s_ = LZMA_STREAM_INIT;
};
#endif

#if ACMATCH_HAVE_ZSTD
// zstd, frame after frame (skippable ones passed over).
class zstd_decoder final : public decoder {
public:
    explicit zstd_decoder(std::unique_ptr<byte_stream> from)
        : decoder(std::move(from), "zstd"), d_(ZSTD_createDStream()) {
        if (d_ == nullptr) throw std::bad_alloc();
        // Windows up to what `zstd -d --long=31` takes (2 GiB), within the limit.
        const std::size_t set = ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, window_log_max());
        if (ZSTD_isError(set)) {
            ZSTD_freeDStream(d_);
            throw std::bad_alloc();
        }
    }
    ~zstd_decoder() override { ZSTD_freeDStream(d_); }

private:
    std::size_t step(char* out, std::size_t size) override {
        ZSTD_inBuffer in{next_, left(), 0};
        ZSTD_outBuffer to{out, size, 0};
        const std::size_t status = ZSTD_decompressStream(d_, &to, &in);
        if (ZSTD_isError(status)) {
            if (ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation) throw std::bad_alloc();
            if (ZSTD_getErrorCode(status) == ZSTD_error_frameParameter_windowTooLarge) needs_too_much();
            corrupt(ZSTD_getErrorName(status));
        }
        next_ += in.pos;
        // 0: a frame ended, all of it given. A call that moves nothing
        // answers for the next frame (the bytes its header wants): no news.
        if (in.pos > 0 || to.pos > 0) frame_open_ = status != 0;
        return to.pos;
    }
    void at_end() override {
        if (frame_open_) ends_early();
        done_ = true;
    }

    // The largest window of 2^n bytes within decoder_memory_limit, at most
    // zstd's own largest.
    static int window_log_max() {
        const int most = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
        int log = 10;
        while (log < most && (uint64_t{1} << (log + 1)) <= decoder_memory_limit) ++log;
        return log;
    }

    ZSTD_DStream* d_;
    bool frame_open_ = false;
};
#endif

#if ACMATCH_HAVE_BZIP2
// bzip2, stream after stream. Bytes after a stream that do not start
// another end the data there, unread, as bzip2 -d leaves them.
class bzip2_decoder final : public decoder {
public:
    explicit bzip2_decoder(std::unique_ptr<byte_stream> from) : decoder(std::move(from), "bzip2") { begin(); }
    ~bzip2_decoder() override { BZ2_bzDecompressEnd(&s_); }

private:
    void begin() {
        s_ = bz_stream{};
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    std::size_t step(char* out, std::size_t size) override {
        if (member_starts("BZh")) {
            BZ2_bzDecompressEnd(&s_);
            begin();
        }
        if (done_) return 0;
        s_.next_in = const_cast<char*>(next_);
        s_.avail_in = static_cast<unsigned>(std::min<std::size_t>(left(), INT_MAX));
        s_.next_out = out;
        s_.avail_out = static_cast<unsigned>(size);
        const int status = BZ2_bzDecompress(&s_);
        next_ = s_.next_in;
        switch (status) {
            case BZ_OK:
                break;
            case BZ_STREAM_END:
                member_ended();
                break;
            case BZ_MEM_ERROR:
                throw std::bad_alloc();
            default:
                corrupt();
        }
        return size - s_.avail_out;
    }

    bz_stream s_{};
};
#endif

std::unique_ptr<byte_stream> decoder_for(compression c, [[maybe_unused]] std::unique_ptr<byte_stream> from) {
    switch (c) {
#if ACMATCH_HAVE_ZLIB
        case compression::gzip:
            return std::make_unique<gzip_decoder>(std::move(from));
#endif
#if ACMATCH_HAVE_LZMA
        case compression::xz:
            return std::make_unique<xz_decoder>(std::move(from));
#endif
#if ACMATCH_HAVE_ZSTD
        case compression::zstd:
            return std::make_unique<zstd_decoder>(std::move(from));
#endif
#if ACMATCH_HAVE_BZIP2
        case compression::bzip2:
            return std::make_unique<bzip2_decoder>(std::move(from));
#endif
        default:
            throw bad_data(std::string("this acmatch was built without ") + name_of(c) + " support");
    }
}

}  // namespace

compression compression_of(std::string_view head) {
    using namespace std::string_view_literals;
    if (starts(head, "\x1f\x8b"sv)) return compression::gzip;
    if (starts(head, "\xfd" "7zXZ\0"sv)) return compression::xz;
    if (starts(head, "\x28\xb5\x2f\xfd"sv)) return compression::zstd;
    // A skippable frame (what pzstd writes first): 0x184D2A50 to 0x184D2A5F.
    if (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xF0U) == 0x50U && head.substr(1, 3) == "\x2a\x4d\x18"sv) {
        return compression::zstd;
    }
    // "BZh", the block size '1'..'9', then a block's magic (pi's digits) or
    // the end of an empty stream's (the square root of pi's): a text that
    // merely starts "BZh5" is no bzip2 file.
    if (head.size() >= 10 && starts(head, "BZh"sv) && head[3] >= '1' && head[3] <= '9') {
        const std::string_view block = head.substr(4, 6);
        if (block == "\x31\x41\x59\x26\x53\x59"sv || block == "\x17\x72\x45\x38\x50\x90"sv) return compression::bzip2;
    }
    return compression::none;
}

const char* name_of(compression c) {
    switch (c) {
        case compression::gzip: return "gzip";
        case compression::xz: return "xz";
        case compression::zstd: return "zstd";
        case compression::bzip2: return "bzip2";
        case compression::none: break;
    }
    return "";
}

bool can_decompress(compression c) {
    switch (c) {
        case compression::gzip: return ACMATCH_HAVE_ZLIB != 0;
        case compression::xz: return ACMATCH_HAVE_LZMA != 0;
        case compression::zstd: return ACMATCH_HAVE_ZSTD != 0;
        case compression::bzip2: return ACMATCH_HAVE_BZIP2 != 0;
        case compression::none: break;
    }
    return true;
}

std::string decompressed_formats() {
    std::string names;
    for (const compression c : {compression::gzip, compression::xz, compression::zstd, compression::bzip2}) {
        if (!can_decompress(c)) continue;
        if (!names.empty()) names += ' ';
        names += name_of(c);
    }
    return names;
}

compression read_decompressed(opened_text& opened) {
    const compression c = compression_of(opened.peek(magic_bytes));
    if (c != compression::none) opened.read_through(decoder_for(c, opened.take_stream()));
    return c;
}

}  // namespace acmatch::detail
