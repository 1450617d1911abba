#include <acmatch/detail/file_text.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace acmatch::detail {

namespace {

std::vector<char>& file_buffer() {
    thread_local std::vector<char> buffer;
    return buffer;
}

}  // namespace

void reserve_file_bytes(std::size_t size) {
    std::vector<char>& buffer = file_buffer();
    if (buffer.size() < size) buffer.resize(size);
}

std::string_view read_file_bytes(int fd, uint64_t offset, std::size_t size) {
    reserve_file_bytes(size);
    std::vector<char>& buffer = file_buffer();
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, buffer.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            throw file_shrank{};
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
    }
    return {buffer.data(), size};
}

std::size_t read_until_full(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
    }
    return got;
}

bool has_trusted_size(int fd, uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::generic_category());
    size = static_cast<uint64_t>(st.st_size);
    return S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace acmatch::detail
