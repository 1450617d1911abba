#include "targets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <acmatch/detail/escape.hpp>
#include "grep_lines.hpp"
#include "report.hpp"

namespace acmatch::app {

namespace {

std::string reason_of(int error) { return lower_first(std::error_code(error, std::generic_category()).message()); }

uint64_t size_of(const struct stat& st) { return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0; }

}  // namespace

std::string shown_name(std::string_view name) { return detail::name_in_lines(name); }

target_list::target_list(const file_mode_options& options, int in_fd, int out_fd) : options_(options), in_fd_(in_fd) {
    struct stat out {};
    output_is_file_ = ::fstat(out_fd, &out) == 0 && S_ISREG(out.st_mode);
    output_device_ = out.st_dev;
    output_inode_ = out.st_ino;
    // As grep: names for more than one operand, or a directory searched.
    many_ = options.files.size() > 1 || (options.recursive && options.files.empty());
    for (const std::string& name : options.files) {
        struct stat st {};
        if (options.recursive && name != "-" && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) many_ = true;
    }
}

target_list::~target_list() {
    for (level& l : levels_) ::closedir(l.dir);
}

bool target_list::next(std::vector<target>& into, std::size_t most) {
    const std::size_t before = into.size();
    while (into.size() - before < most) {
        if (!levels_.empty()) {
            level& l = levels_.back();
            if (l.at == l.entries.size()) {
                ::closedir(l.dir);
                levels_.pop_back();
                continue;
            }
            const std::string name = l.entries[l.at++];
            entry(l, name, into);
            continue;
        }
        if (operand_ == 0 && options_.files.empty()) {
            ++operand_;
            if (options_.recursive) {
                enter(".", into);  // as grep -r: the working directory, names without "./"
            } else {
                standard_input(into);
            }
            continue;
        }
        if (operand_ >= options_.files.size()) break;
        operand(options_.files[operand_++], into);
    }
    return !levels_.empty() || operand_ < std::max<std::size_t>(options_.files.size(), 1);
}

void target_list::operand(const std::string& name, std::vector<target>& into) {
    if (name == "-") {
        standard_input(into);
        return;
    }
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (name_chosen(options_.name_rules, name, true)) fail(name, reason_of(errno), into);
    } else if (S_ISDIR(st.st_mode)) {
        if (!options_.recursive) {
            fail(name, "is a directory", into);
        } else if (!directory_skipped(options_.skipped_directories, name, true)) {
            enter(name, into);
        }
    } else if (name_chosen(options_.name_rules, name, true)) {
        add_file(name, st, into);
    }
}

// Standard input, unless it is the file standard output writes to
// (`acmatch -e x < f >> f` would read its own lines without end).
void target_list::standard_input(std::vector<target>& into) {
    struct stat st {};
    target t{options_.label, shown_name(options_.label), true, 0, {}};
    if (::fstat(in_fd_, &st) == 0 && is_output(st)) t.failure = "input file is also the output";
    into.push_back(std::move(t));
}

// Directory `name` (opened as `open_as` from the deepest level, or from
// the working directory), its entries sorted, pushed as the deepest
// level. Each level is opened from the one above it, so paths of any
// length are walked (longer than PATH_MAX too); with -R a directory
// already being read above is a loop, and is not entered again.
void target_list::enter(const std::string& name, std::vector<target>& into, const char* open_as) {
    const int at = open_as != nullptr ? ::dirfd(levels_.back().dir) : AT_FDCWD;
    const int nofollow = open_as != nullptr && !options_.dereference ? O_NOFOLLOW : 0;
    const int fd = ::openat(at, open_as != nullptr ? open_as : name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && options_.dereference) {
        for (const level& l : levels_) {
            if (l.device == st.st_dev && l.inode == st.st_ino) {
                ::close(fd);
                fail(name, "warning: recursive directory loop", into);
                return;
            }
        }
    }
    DIR* const dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (dir == nullptr) {
        fail(name, reason_of(errno), into);
        if (fd >= 0) ::close(fd);
        return;
    }
    level l{dir, {}, {}, 0, st.st_dev, st.st_ino};
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view entry = e->d_name;
        if (entry != "." && entry != "..") l.entries.emplace_back(entry);
    }
    if (errno != 0) fail(name, reason_of(errno), into);
    std::sort(l.entries.begin(), l.entries.end());
    // As grep: "." as the working directory (no operand) adds nothing,
    // and a name keeps one of its trailing slashes ("d//": "d/f").
    std::string_view stem = name;
    while (stem.size() > 1 && stem.ends_with('/')) stem.remove_suffix(1);
    l.prefix = name == "." && options_.files.empty() ? "" : stem == "/" ? "/" : std::string(stem) + '/';
    levels_.push_back(std::move(l));
}

void target_list::entry(level& l, const std::string& entry, std::vector<target>& into) {
    const std::string path = l.prefix + entry;
    struct stat st {};
    const int flags = options_.dereference ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(::dirfd(l.dir), entry.c_str(), &st, flags) != 0) {
        fail(path, reason_of(errno), into);
    } else if (S_ISDIR(st.st_mode)) {
        if (!directory_skipped(options_.skipped_directories, entry, false)) enter(path, into, entry.c_str());
    } else if (S_ISREG(st.st_mode) && name_chosen(options_.name_rules, entry, false)) {
        add_file(path, st, into);
    }
}

void target_list::add_file(const std::string& path, const struct stat& st, std::vector<target>& into) {
    target t{path, shown_name(path), false, size_of(st), {}};
    if (is_output(st)) t.failure = "input file is also the output";
    into.push_back(std::move(t));
}

void target_list::fail(const std::string& path, const std::string& reason, std::vector<target>& into) {
    into.push_back({path, shown_name(path), false, 0, reason});
}

// Whether `st` is the regular file standard output writes to: reading it
// would read the lines written, without end.
bool target_list::is_output(const struct stat& st) const {
    return S_ISREG(st.st_mode) && output_is_file_ && output_device_ == st.st_dev && output_inode_ == st.st_ino;
}

}  // namespace acmatch::app
