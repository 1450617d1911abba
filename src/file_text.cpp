#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/per_thread.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <string>
#include <string_view>
#include <cctype>
#include <system_error>

namespace acmatch::detail {

namespace {

std::vector<char>& file_buffer() {
    return per_thread<std::vector<char>, file_buffer_tag>();
}

// Whether `fd` lies on a file system whose files' sizes say nothing of what
// a read gives: /proc (0 bytes that hold text), sysfs (4,096 bytes that
// hold a line), and the kernel's other made-up file systems.
bool sizes_made_up(int fd, dev_t device) {
#if defined(__linux__)
    // One file system's answer serves every file on it: a walk over many
    // files asks once per device, not once per file.
    thread_local dev_t last_device = 0;
    thread_local bool last_answer = false, known = false;
    if (known && device == last_device) return last_answer;
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    known = true;
    last_device = device;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x9fa0UL:      // proc
        case 0x62656572UL:  // sysfs
        case 0x64626720UL:  // debugfs
        case 0x74726163UL:  // tracefs
        case 0x73636673UL:  // securityfs
        case 0x27e0ebUL:    // cgroup
        case 0x63677270UL:  // cgroup2
        case 0x62656570UL:  // configfs
        case 0x6165676cUL:  // pstore
        case 0xde5e81e4UL:  // efivarfs
            return last_answer = true;
        default:
            return last_answer = false;
    }
#else
    (void)fd;
    (void)device;
    return false;
#endif
}

}  // namespace

file_failure failure_of_errno(int error) {
    std::string reason = std::error_code(error, std::generic_category()).message();
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return {error, std::move(reason), nullptr};
}

std::optional<file_failure> failure_of(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const read_failed& failed) {
        file_failure f = failure_of_errno(failed.code().value());
        f.thrown = e;
        return f;
    } catch (const file_shrank& shrank) {
        return file_failure{0, shrank.what(), e};
    } catch (const bad_data& bad) {
        return file_failure{0, bad.what(), e};
    } catch (...) {
        return std::nullopt;
    }
}

void reserve_file_bytes(std::size_t size) {
    std::vector<char>& buffer = file_buffer();
    if (buffer.size() < size) buffer.resize(size);
}

void read_at(int fd, uint64_t offset, char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            throw file_shrank{};
        } else if (errno != EINTR) {
            throw read_failed(errno);
        }
    }
}

std::string_view read_file_bytes(int fd, uint64_t offset, std::size_t size) {
    reserve_file_bytes(size);
    std::vector<char>& buffer = file_buffer();
    read_at(fd, offset, buffer.data(), size);
    return {buffer.data(), size};
}

std::size_t read_arrived(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        if (got > 0) {
            // More only if it has arrived: a stream that pauses (a terminal,
            // `tail -f`) is walked up to where it stands.
            pollfd ready{fd, POLLIN, 0};
            const int r = ::poll(&ready, 1, 0);
            if (r == 0 || (r < 0 && errno != EINTR)) break;
            if (r < 0) continue;
        }
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw read_failed(errno);
        }
    }
    return got;
}

std::size_t read_stream(const text_source& source, char* into, std::size_t size) {
    if (source.reader == nullptr) return read_arrived(source.fd, into, size);
    // Once: what a reader gives before it fails is walked before the
    // failure is thrown, by the next read.
    return source.reader->read(into, size);
}

bool has_trusted_size(int fd, uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw read_failed(errno);
    size = static_cast<uint64_t>(st.st_size);
    return S_ISREG(st.st_mode) && st.st_size > 0 && !sizes_made_up(fd, st.st_dev);
}

namespace {

// Opens `path` for reading, a path longer than the kernel takes at once
// (ENAMETOOLONG) too: one directory at a time, each from the one before.
int open_path(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    std::string_view rest = path;
    int at = rest.starts_with('/') ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    for (;;) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        const bool last = slash == std::string_view::npos;
        const int next = at < 0 && at != AT_FDCWD
                             ? -1
                             : ::openat(at, part.c_str(), last ? O_RDONLY | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (at >= 0) ::close(at);
        errno = error;
        if (last || next < 0) return next;
        at = next;
        rest.remove_prefix(slash);
    }
}

}  // namespace

namespace {

// The bytes [from, to) of a file, or a pipe from where it stands to its
// end, read in order.
class fd_stream final : public byte_stream {
public:
    explicit fd_stream(const text_source& source)
        : fd_(source.fd), at_(source.file_offset + source.from), end_(source.file_offset + source.to),
          pipe_(source.stream) {}

    std::size_t read(char* into, std::size_t size) override {
        if (pipe_) return read_arrived(fd_, into, size);
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, end_ - at_));
        read_at(fd_, at_, into, n);
        at_ += n;
        return n;
    }

private:
    int fd_;
    uint64_t at_, end_;
    bool pipe_;
};

// A stream whose first bytes were read ahead (peek) and are given again.
class peeked_stream final : public byte_stream {
public:
    // A failure after some bytes is thrown once they are given.
    peeked_stream(std::unique_ptr<byte_stream> from, std::size_t size) : from_(std::move(from)), head_(size, '\0') {
        std::size_t got = 0;
        try {
            // What has arrived decides (a short read: the stream has paused).
            while (got < size) {
                const std::size_t asked = size - got;
                const std::size_t n = from_->read(head_.data() + got, asked);
                got += n;
                if (n < asked) break;
            }
        } catch (...) {
            if (got == 0) throw;
            failed_ = std::current_exception();
        }
        head_.resize(got);
    }
    std::string_view head() const { return head_; }

    std::size_t read(char* into, std::size_t size) override {
        if (given_ == head_.size()) {
            if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
            return from_->read(into, size);
        }
        const std::size_t n = std::min(size, head_.size() - given_);
        std::memcpy(into, head_.data() + given_, n);
        given_ += n;
        return n;
    }

private:
    std::unique_ptr<byte_stream> from_;
    std::string head_;
    std::size_t given_ = 0;
    std::exception_ptr failed_;  // thrown once head_ is given
};

}  // namespace

std::unique_ptr<byte_stream> opened_text::take_stream() {
    if (reader_ != nullptr) return std::move(reader_);  // source_.reader stays until read_through replaces it
    if (!source_.stream && source_.fd < 0) {
        throw std::logic_error("take_stream: a text only in memory");
    }
    return std::make_unique<fd_stream>(source_);
}

std::string_view opened_text::peek(std::size_t size) {
    if (!source_.stream) {
        const uint64_t left = source_.to - source_.from;
        if (source_.fd < 0) return source_.bytes.substr(source_.from, std::min<uint64_t>(size, left));
        return read_file_bytes(source_.fd, source_.file_offset + source_.from,
                               static_cast<std::size_t>(std::min<uint64_t>(size, left)));
    }
    auto peeked = std::make_unique<peeked_stream>(take_stream(), size);
    const std::string_view head = peeked->head();
    read_through(std::move(peeked));
    return head;
}

bool starts_binary(opened_text& opened) {
    const text_source& s = opened.source();
    std::string_view head;
    if (s.stream) {
        head = opened.peek(binary_probe_bytes);
    } else if (s.fd < 0) {
        head = s.bytes.substr(0, binary_probe_bytes);
    } else {
        head = read_file_bytes(s.fd, s.file_offset, static_cast<std::size_t>(std::min<uint64_t>(s.size, binary_probe_bytes)));
    }
    return head.find('\0') != std::string_view::npos;
}

opened_text open_text(const char* path) {
    const int fd = open_path(path);
    if (fd < 0) throw read_failed(errno);
    opened_text opened(text_source::pipe(fd), fd);  // closes fd, whatever happens next
    opened.source() = text_of_file(fd);
    return opened;
}

text_source text_of_file(int fd) {
    uint64_t size = 0;
    if (has_trusted_size(fd, size)) return text_source::file(fd, size);
    return text_source::pipe(fd);
}

}  // namespace acmatch::detail
