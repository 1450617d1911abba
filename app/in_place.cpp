/*
 * Rewrites a file through a temporary one beside it. text() hands over bytes that stay, put()
 * bytes that are new; until the first put() only a length is remembered, then start() makes the
 * new file and copies that much of the original, and later bytes follow in call order through one
 * buffer. commit() has to come last: it flushes, checks the original and renames. Without it, the
 * destructor removes the new file.
 */
#include "in_place.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <acmatch/detail/file_text.hpp>
#include "output.hpp"
#include "report.hpp"
#include "targets.hpp"

namespace acmatch::app {

namespace {

constexpr std::size_t buffer_bytes = std::size_t{256} << 10U;

std::string reason_of(int error) { return lower_first(std::error_code(error, std::generic_category()).message()); }

// Nanoseconds count too, as a change within the same second would otherwise go unseen.
bool same_times(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

// `fd` is borrowed: it has to stay open until commit() is done, and the destructor does not close
// it.
file_replacement::file_replacement(std::string name, int fd, const struct stat& before, std::string suffix)
    : name_(std::move(name)), suffix_(std::move(suffix)), fd_(fd), before_(before) {}

file_replacement::~file_replacement() {
    if (new_fd_ >= 0) ::close(new_fd_);
    if (!new_name_.empty() && !committed_) ::unlink(new_name_.c_str());
}

void file_replacement::text(uint64_t offset, std::string_view bytes) {
    if (new_fd_ < 0) {
        // Assigned, not added: calls before the first put() have to cover the original from byte 0
        // without gaps, since start() copies everything below this mark.
        untouched_ = offset + bytes.size();  // the original's own: copied only if something is put in after
        return;
    }
    write(bytes);
}

void file_replacement::put(std::string_view bytes) {
    if (new_fd_ < 0) start();
    write(bytes);
}

// The new file, beside the original, holding the bytes passed over so far.
void file_replacement::start() {
    const std::size_t slash = name_.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : name_.substr(0, slash + 1);
    const std::string base = name_.substr(slash == std::string::npos ? 0 : slash + 1);
    // The same directory lets rename() stay within one file system. The name takes at most 1 + 200
    // + 15 = 216 bytes, under the 255 file systems commonly allow.
    std::string pattern = directory + "." + base.substr(0, 200) + ".acmatch-XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw in_place_failure("cannot make its new file in " + shown_name(directory.empty() ? "." : directory) +
                               ": " + reason_of(errno));
    }
    // Recorded before the steps below that may throw, so that the destructor can close and unlink
    // the file.
    new_fd_ = fd;
    new_name_ = pattern;
    (void)!::fchown(fd, before_.st_uid, before_.st_gid);  // as sed: the owner kept where it may be
    // Comes after fchown, which may clear the set-user-ID and set-group-ID bits. The mask drops
    // the file type from st_mode.
    if (::fchmod(fd, before_.st_mode & 07777) != 0) throw in_place_failure("cannot give its new file its mode: " + reason_of(errno));
    std::vector<char> copy(std::min<uint64_t>(untouched_, buffer_bytes));
    for (uint64_t at = 0; at < untouched_;) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(copy.size(), untouched_ - at));
        detail::read_at(fd_, at, copy.data(), n);
        write({copy.data(), n});
        at += n;
    }
}

void file_replacement::write(std::string_view bytes) {
    // Flushing first keeps the bytes in order, also when a large piece bypasses the buffer below.
    if (buffer_.size() + bytes.size() > buffer_bytes) flush();
    if (bytes.size() >= buffer_bytes) {
        flush();
        try {
            write_all(new_fd_, bytes.data(), bytes.size());
        } catch (const std::system_error& e) {
            throw in_place_failure("cannot write its new text: " + reason_of(e.code().value()));
        }
        return;
    }
    buffer_.append(bytes);
}

void file_replacement::flush() {
    if (buffer_.empty()) return;
    try {
        write_all(new_fd_, buffer_.data(), buffer_.size());
    } catch (const std::system_error& e) {
        throw in_place_failure("cannot write its new text: " + reason_of(e.code().value()));
    }
    buffer_.clear();
}

void file_replacement::commit() {
    if (new_fd_ < 0) return;  // nothing put in: the file stays as it is
    flush();
    struct stat after {};
    if (::fstat(fd_, &after) != 0) throw in_place_failure("cannot measure it again: " + reason_of(errno));
    // Has to come before link(), which itself changes the original's ctime.
    if (after.st_size != before_.st_size || !same_times(after.st_mtim, before_.st_mtim) ||
        !same_times(after.st_ctim, before_.st_ctim)) {
        throw in_place_failure("it changed while it was read");
    }
    // Given up before close(), so that the destructor does not close the same number again if this
    // throws.
    const int fd = std::exchange(new_fd_, -1);
    if (::close(fd) != 0) throw in_place_failure("cannot write its new text: " + reason_of(errno));
    if (!suffix_.empty()) {
        const std::string backup = name_ + suffix_;
        int made = ::link(name_.c_str(), backup.c_str());
        // An older backup gives way to the new one; if it cannot be removed, errno holds unlink's
        // reason for the message below.
        if (made != 0 && errno == EEXIST && ::unlink(backup.c_str()) == 0) made = ::link(name_.c_str(), backup.c_str());
        if (made != 0) throw in_place_failure("cannot keep it as " + shown_name(backup) + ": " + reason_of(errno));
    }
    if (::rename(new_name_.c_str(), name_.c_str()) != 0) {
        throw in_place_failure("cannot put its new file in its place: " + reason_of(errno));
    }
    committed_ = true;
}

}  // namespace acmatch::app
