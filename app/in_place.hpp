// A file replaced by its rewriting, as sed -i replaces one:
//
//   - the new text goes to a new file beside the original (".NAME.acmatch-
//     XXXXXX" in its directory), made only once the rewriting first puts
//     something in (a file with no occurrence is left untouched: not even
//     its times change), with the original's mode and, where it may be
//     given, owner;
//   - once the new file is whole, and the original is seen unchanged since
//     it was opened (size, modification and change times), SUFFIX, if any,
//     keeps the original as NAME SUFFIX (a hard link, made before anything
//     moves) and the new file is renamed over NAME;
//   - as with sed -i, NAME then names a new file: a symbolic link NAME was
//     is replaced by a regular file (its target keeps the old text), and a
//     hard link's other names keep the old text;
//   - any failure before the rename (a read, a write, a full disk, a file
//     that changed, a directory that cannot be written) removes the new
//     file and leaves the original as it was. A process killed mid-way
//     leaves its new file behind, and the original as it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <acmatch/detail/rewrite.hpp>

namespace acmatch::app {

// Why a file could not be replaced, in lower case.
struct in_place_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class file_replacement final : public detail::rewrite_output {
public:
    // For the file `name`, open as `fd`: a regular file measured as `before`.
    file_replacement(std::string name, int fd, const struct stat& before, std::string suffix);
    ~file_replacement() override;  // the new file removed, unless put in place
    file_replacement(const file_replacement&) = delete;
    file_replacement& operator=(const file_replacement&) = delete;

    void text(uint64_t offset, std::string_view bytes) override;
    void put(std::string_view bytes) override;

    // Whether the rewriting put anything in (and so a new file was made).
    bool changed() const { return new_fd_ >= 0 || committed_; }
    // The new file in the original's place. Throws in_place_failure.
    void commit();

private:
    void start();
    void write(std::string_view bytes);
    void flush();

    const std::string name_, suffix_;
    const int fd_;
    const struct stat before_;
    std::string new_name_;
    int new_fd_ = -1;
    bool committed_ = false;
    uint64_t untouched_ = 0;  // before start(): the original's bytes the output has passed over
    std::string buffer_;
};

}  // namespace acmatch::app
