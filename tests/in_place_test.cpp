// A file replaced by its rewriting (app/in_place.hpp) when the reading
// fails after the new file is made: a read error, a file truncated while
// it is read, a file written to while it is read. Each time the rewriting
// ends with the failure, the new file is gone and the original is as the
// test left it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/rewrite.hpp>
#include "in_place.hpp"

namespace {

namespace fs = std::filesystem;
using namespace acmatch;  // NOLINT(google-build-using-namespace)

struct scratch_file {
    std::string dir = "/tmp/acmatch_in_place_" + std::to_string(::getpid());
    std::string name = dir + "/f.txt";
    std::string text;
    int fd = -1;
    struct stat before {};
    explicit scratch_file(std::size_t bytes) : text(bytes, 'x') {
        fs::create_directories(dir);
        for (std::size_t at = 0; at < text.size(); at += 1000) text.replace(at, 6, "colour");
        std::ofstream(name, std::ios::binary) << text;
        fd = ::open(name.c_str(), O_RDONLY);
        ::fstat(fd, &before);
    }
    ~scratch_file() {
        ::close(fd);
        fs::remove_all(dir);
    }
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
    std::string now() const {
        std::ifstream f(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
};

const automaton colour(std::vector<std::string>{"colour"});
const rewrite_rule to_color = rewrite_rule::replace_with("color");

// Gives the file's first bytes, then fails as a disk does.
class failing_reader final : public detail::byte_stream {
public:
    explicit failing_reader(int fd) : fd_(fd) {}
    std::size_t read(char* into, std::size_t size) override {
        if (given_ > 100000) throw detail::read_failed(EIO);
        const ssize_t n = ::pread(fd_, into, std::min<std::size_t>(size, 4096), static_cast<off_t>(given_));
        given_ += static_cast<std::size_t>(n);
        return static_cast<std::size_t>(n);
    }

private:
    int fd_;
    std::size_t given_ = 0;
};

TEST(in_place, a_read_error_removes_the_new_file) {
    const scratch_file f(300000);
    failing_reader reader(f.fd);
    {
        app::file_replacement out(f.name, f.fd, f.before, "");
        EXPECT_THROW(detail::rewrite_source(detail::compact_of(colour), to_color, detail::text_source::decoded(reader), out, 1),
                     detail::read_failed);
        EXPECT_TRUE(out.changed()) << "the new file was made before the failure";
        EXPECT_EQ(f.files(), 2U);
    }
    EXPECT_EQ(f.files(), 1U);
    EXPECT_TRUE(f.now() == f.text);
}

TEST(in_place, a_file_truncated_while_it_is_read_is_left_as_it_stands) {
    const scratch_file f(3 << 20);
    ASSERT_EQ(::truncate(f.name.c_str(), 2 << 20), 0);  // after it was measured
    const std::string truncated = f.now();
    {
        app::file_replacement out(f.name, f.fd, f.before, ".bak");
        EXPECT_THROW(detail::rewrite_source(detail::compact_of(colour), to_color,
                                            detail::text_source::file(f.fd, static_cast<uint64_t>(f.before.st_size)), out, 1),
                     detail::file_shrank);
    }
    EXPECT_EQ(f.files(), 1U) << "no new file, no backup";
    EXPECT_TRUE(f.now() == truncated);
}

TEST(in_place, a_file_written_while_it_is_read_is_not_replaced) {
    const scratch_file f(50000);
    app::file_replacement out(f.name, f.fd, f.before, "");
    detail::rewrite_source(detail::compact_of(colour), to_color,
                           detail::text_source::file(f.fd, static_cast<uint64_t>(f.before.st_size)), out, 1);
    const struct timespec later[2] = {{f.before.st_atim.tv_sec, 0}, {f.before.st_mtim.tv_sec + 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.name.c_str(), later, 0), 0);  // as a writer's would
    try {
        out.commit();
        ADD_FAILURE() << "replaced a file that changed";
    } catch (const app::in_place_failure& e) {
        EXPECT_STREQ(e.what(), "it changed while it was read");
    }
    EXPECT_TRUE(f.now() == f.text);
}

}  // namespace
