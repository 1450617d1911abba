// The files a run searches, in order, as the operands name them: files,
// "-" (standard input), and with -r or -R the trees under directories,
// each directory's entries in name order. They come a few at a time
// (target_list::next), a directory read only when the walk reaches it,
// so the walk starts while a tree is still being read and a tree of
// millions of files never sits in memory as one list.
//
// A name is shown one way in every line acmatch writes (its lines, its
// notes and its errors): control bytes escaped (detail::name_in_lines);
// with -Z, the output's lines show it as it is.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "options.hpp"

namespace acmatch::app {

// One file to walk.
struct target {
    std::string name;     // as the operands or the tree spell it
    std::string shown;    // as every line shows it: escaped (made once)
    bool in = false;      // standard input
    uint64_t size = 0;    // what a regular file says it holds (0: anything else), for sharing out the work
    std::string failure;  // why it cannot be walked, reported in its place (empty: it can)
};

// `name` as lines show it.
std::string shown_name(std::string_view name);

class target_list {
public:
    target_list(const file_mode_options& options, int in_fd, int out_fd);
    ~target_list();
    target_list(const target_list&) = delete;
    target_list& operator=(const target_list&) = delete;

    // Whether more than one file may be searched: several operands, or a
    // directory searched (grep's rule for showing names).
    bool many() const { return many_; }

    // Up to `most` more targets appended to `into`; false once none is left
    // to come after them.
    bool next(std::vector<target>& into, std::size_t most);

private:
    // A directory being read: its entries, sorted, and the next one.
    struct level {
        DIR* dir = nullptr;
        std::string prefix;  // before each entry's name
        std::vector<std::string> entries;
        std::size_t at = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };

    void operand(const std::string& name, std::vector<target>& into);
    void standard_input(std::vector<target>& into);
    void enter(const std::string& name, std::vector<target>& into, const char* open_as = nullptr);
    void entry(level& l, const std::string& entry, std::vector<target>& into);
    void add_file(const std::string& path, const struct stat& st, std::vector<target>& into);
    static void fail(const std::string& path, const std::string& reason, std::vector<target>& into);
    bool is_output(const struct stat& st) const;

    const file_mode_options& options_;
    const int in_fd_;
    bool many_ = false;
    std::size_t operand_ = 0;
    std::vector<level> levels_;  // the directories being read, deepest last
    bool output_is_file_ = false;
    dev_t output_device_ = 0;
    ino_t output_inode_ = 0;
};

}  // namespace acmatch::app
