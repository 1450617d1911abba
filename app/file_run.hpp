// The file mode's run: its options, targets, walk and lines. Shared by
// file_mode.cpp and file_mode_erased.cpp, each of which compiles one of its
// two walks (file_run::walk_plain, file_run::walk_erased): the whole walk
// is instantiated for each, and two source files build side by side.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/lines.hpp>
#include <acmatch/detail/pattern_counts.hpp>
#include <acmatch/detail/pattern_lines.hpp>
#include <acmatch/detail/sources.hpp>
#include "grep_lines.hpp"
#include "ordered_output.hpp"
#include "output.hpp"
#include "report.hpp"

#include "file_mode.hpp"

namespace acmatch::app::file_runs {

inline constexpr std::string_view stdin_name = "(standard input)";

// -l, -L and -q stop a file at its first occurrence: its first piece is
// this long, and each next one twice the last (the whole docs tree, 6,442
// files, with 5,000 dictionary words on one core: -l 0.29 s reading whole
// pieces, 0.17 s from 4 KiB, 0.10 s from 1 KiB, 0.08 s from 256 bytes).
inline constexpr std::size_t first_piece_bytes = 256;

// Output that may wait on the writer, as the program's other form has it.
inline constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

inline std::string reason_of(int error) { return lower_first(std::error_code(error, std::generic_category()).message()); }

// Reads all that `fd` holds; throws std::system_error.
inline std::string read_all(int fd) {
    std::string bytes;
    std::size_t have = 0;
    for (;;) {
        if (bytes.size() - have < (std::size_t{64} << 10U)) bytes.resize(std::max<std::size_t>(2 * bytes.size(), 1U << 16U));
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::system_error(errno, std::generic_category());
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return bytes;
}

// One file to walk, as the operands name it.
struct target {
    std::string name;   // as printed
    bool in = false;    // standard input
    uint64_t size = 0;  // what a regular file says it holds (0: anything else), for sharing out the work
    std::string failure;  // why an operand cannot be walked, reported in its place (empty: it can)
};

// An occurrence's line after the file's prefix, its tail made once for
// each id (detail::line_tails).
class line_parts {
public:
    line_parts(const file_mode_options& options, std::span<const std::string> patterns)
        : tails_(patterns, options.json  ? detail::line_form::json
                           : options.ids ? detail::line_form::ids
                                         : detail::line_form::patterns) {}

    // One occurrence's line after the file's `prefix`. The kind of line is
    // one branch, taken the same way every time: the walk is compiled once
    // for every kind.
    void put(line_writer& lines, std::string_view prefix, uint64_t start, uint64_t end, int32_t id) const {
        if (tails_.form() == detail::line_form::json) [[unlikely]] {
            put_json(lines, prefix, start, end, id);
            return;
        }
        lines.put_line(prefix, start, tails_.tail(id));
    }

private:
    // Out of the walk's loop, which then keeps the usual line's code alone.
    [[gnu::noinline]] void put_json(line_writer& lines, std::string_view prefix, uint64_t start, uint64_t end,
                                    int32_t id) const {
        lines.put_line(prefix, start, ",\"end\":");
        lines.put_line({}, end, tails_.tail(id));
    }

    detail::line_tails tails_;
};

// Each pattern's occurrences over the files: a part counts into its
// thread's own counters (detail::pattern_tally) and adds them to the totals,
// or, counted per file, to its file's, when it ends or its file changes.
class pattern_counts {
public:
    explicit pattern_counts(std::size_t patterns) : totals_(patterns) {}

    // Adds what `tally` counted to file `i`'s counts (SIZE_MAX: the totals').
    void add(detail::pattern_tally& tally, std::size_t i) {
        const std::lock_guard<std::mutex> hold(lock_);
        tally.give([&](int32_t id, uint64_t n) {
            if (i == SIZE_MAX) {
                totals_[static_cast<std::size_t>(id)] += n;
            } else {
                per_file_[i][id] += n;
            }
        });
    }

    // The counts of file `i`, by id, taken from the store.
    std::map<int32_t, uint64_t> take(std::size_t i) {
        const std::lock_guard<std::mutex> hold(lock_);
        std::map<int32_t, uint64_t> counts = std::move(per_file_[i]);
        per_file_.erase(i);
        return counts;
    }
    const std::vector<uint64_t>& totals() const { return totals_; }

private:
    std::mutex lock_;
    std::vector<uint64_t> totals_;
    std::map<std::size_t, std::map<int32_t, uint64_t>> per_file_;
};

// The leftmost-longest of `marks` ([start, end) in a line, any order) that
// do not overlap, as grep paints a line's matches; empty ones left out.
inline std::vector<std::pair<uint64_t, uint64_t>> painted_marks(std::vector<std::pair<uint64_t, uint64_t>> marks) {
    std::sort(marks.begin(), marks.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : x.second > y.second;
    });
    std::vector<std::pair<uint64_t, uint64_t>> picked;
    uint64_t free_from = 0;
    for (const auto& [start, end] : marks) {
        if (start < free_from || end == start) continue;
        picked.emplace_back(start, end);
        free_from = end;
    }
    return picked;
}

class file_run {
public:
    file_run(const file_mode_options& options, int in_fd, int out_fd, int err_fd)
        : options_(options), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd), out_(out_fd, waiting_output_limit),
          colors_(colors_wanted(options.colors, out_fd) && !options.json ? grep_colors::from_environment()
                                                                          : grep_colors::none()) {}

    int run() {
        try {
            if (!read_patterns()) return exit_error;
            // As grep: -m 0 reads no file (-L then names each one).
            if (options_.max_count == 0 && !options_.list_without) return exit_none;
            build();
            std::vector<target> targets = gather_targets();
            // As grep: names for more than one operand, or a directory searched.
            show_names_ = options_.show_names == file_mode_options::names::always ||
                          (options_.show_names == file_mode_options::names::automatic &&
                           (searched_directory_ || options_.files.size() > 1));
            if (options_.max_count == 0) {
                list_without_reading(targets);
            } else {
                walk_all(targets);
            }
        } catch (const output_stopped&) {
        } catch (const std::bad_alloc&) {
            out_.abandon();
            say("acmatch: out of memory");
            return exit_error;
        } catch (const std::length_error& e) {
            say(std::string("acmatch: ") + e.what());
            return exit_error;
        }
        if (const int error = out_.error(); error != 0) {
            say("acmatch: cannot write to standard output: " + reason_of(error));
            return exit_error;
        }
        if (options_.quiet && found_) return exit_found;  // as grep -q: an occurrence, whatever failed
        if (failed_) return exit_error;
        return found_ ? exit_found : exit_none;
    }

private:
    void say(const std::string& line) {
        const std::string text = line + '\n';
        try {
            write_all(err_fd_, text.data(), text.size());
        } catch (const std::system_error&) {  // nothing better to do if stderr fails
        }
    }
    void fail(const std::string& name, const std::string& reason, bool about_a_file = true) {
        if (!about_a_file || !options_.no_messages) say("acmatch: " + name + ": " + reason);
        failed_ = true;
    }

    bool read_patterns() {
        for (const auto& source : options_.patterns) {
            if (!source.from_file) {
                for (std::string& p : detail::pattern_argument(source.text)) patterns_.push_back(std::move(p));
                continue;
            }
            const bool in = source.text == "-";
            const std::string name = "patterns file " + (in ? std::string(stdin_name) : source.text);
            const int fd = in ? in_fd_ : ::open(source.text.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fail(name, reason_of(errno), false);
                return false;
            }
            try {
                for (std::string& p : detail::pattern_lines(read_all(fd))) patterns_.push_back(std::move(p));
            } catch (const std::system_error& e) {
                if (!in) ::close(fd);
                fail(name, lower_first(e.code().message()), false);
                return false;
            }
            if (!in) ::close(fd);
        }
        return true;
    }

    void build() {
        const build_options build{.unicode_case_insensitive = options_.fold_case,
                                  .whole_words = options_.whole_words,
                                  .kind = options_.leftmost_longest ? match_kind::leftmost_longest
                                                                    : match_kind::overlapping};
        automaton_ = automaton(patterns_, build);
        parts_.emplace(options_, patterns_);
        prints_occurrences_ =
            !(options_.count || options_.list || options_.list_without || options_.quiet || options_.count_per_pattern);
        const bool prints = prints_occurrences_ && !options_.json;
        check_binary_ = prints && !options_.binary_as_text;
        by_lines_ = prints ? options_.need_lines() : options_.count && (options_.lines || options_.max_count);
        check_text_ = check_binary_ && locale_is_utf8();
        if (prints && colors_.on && !options_.ids) {
            for (const std::string& p : patterns_) {
                painted_tails_.push_back(colors_.paint(":", colors_.separator) + colors_.paint(p, colors_.match) + "\n");
            }
        }
        if (check_text_ && !options_.lines) {  // grep's -o prints a match that is no text as a binary file's
            for (const std::string& p : patterns_) patterns_text_ &= valid_utf8(p);
        }
        line_buffered_ = options_.line_buffered || ::isatty(out_fd_) == 1;
        const bool usual = !options_.quiet && !options_.count_per_pattern && painted_tails_.empty() && patterns_text_;
        erased_ = by_lines_ || !usual;
    }

    // The operands, directories searched with -r (names sorted, symbolic
    // links inside not followed), in order. An operand that cannot be
    // walked is reported in its place, when the walk reaches it (not at
    // all once -q has found an occurrence); what cannot be read inside a
    // directory, here. --include, --exclude and --exclude-dir leave names
    // out.
    std::vector<target> gather_targets() {
        std::vector<target> targets;
        if (options_.files.empty() && options_.recursive) {
            add_directory(".", targets);  // as grep -r: the working directory, names without "./"
            searched_directory_ = true;
            return targets;
        }
        if (options_.files.empty()) add_standard_input(targets);
        for (const std::string& name : options_.files) {
            if (name == "-") {
                add_standard_input(targets);
                continue;
            }
            struct stat st {};
            if (::stat(name.c_str(), &st) != 0) {
                if (name_chosen(options_.name_rules, name, true)) targets.push_back({name, false, 0, reason_of(errno)});
            } else if (S_ISDIR(st.st_mode)) {
                if (!options_.recursive) {
                    targets.push_back({name, false, 0, "is a directory"});
                } else if (!directory_skipped(options_.skipped_directories, name, true)) {
                    add_directory(name, targets);
                    searched_directory_ = true;
                }
            } else if (!name_chosen(options_.name_rules, name, true)) {
            } else if (!is_output(st)) {
                targets.push_back({name, false, size_of(st), {}});
            } else {
                targets.push_back({name, false, 0, "input file is also the output"});
            }
        }
        return targets;
    }

    static uint64_t size_of(const struct stat& st) {
        return S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    }

    // Standard input, unless it is the file standard output writes to
    // (`acmatch -e x < f >> f` would read its own lines without end).
    void add_standard_input(std::vector<target>& targets) {
        struct stat st {};
        if (::fstat(in_fd_, &st) == 0 && is_output(st)) {
            targets.push_back({std::string(stdin_name), true, 0, "input file is also the output"});
            return;
        }
        targets.push_back({std::string(stdin_name), true, 0, {}});
    }

    // Whether `st` is the regular file standard output writes to: reading
    // it would read the lines written, without end.
    bool is_output(const struct stat& st) {
        if (!output_known_) {  // once, not once a file
            struct stat out {};
            output_is_file_ = ::fstat(out_fd_, &out) == 0 && S_ISREG(out.st_mode);
            output_device_ = out.st_dev;
            output_inode_ = out.st_ino;
            output_known_ = true;
        }
        return S_ISREG(st.st_mode) && output_is_file_ && output_device_ == st.st_dev && output_inode_ == st.st_ino;
    }

    // The files under directory `name` (opened as `open_as` from `at`, a
    // directory's descriptor or AT_FDCWD), entries in name order, symbolic
    // links inside not followed. Each level is opened from the one above
    // it, so paths of any length are walked (longer than PATH_MAX too).
    void add_directory(const std::string& name, std::vector<target>& targets, int at = AT_FDCWD,
                       const char* open_as = nullptr) {
        const int fd = ::openat(at, open_as != nullptr ? open_as : name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (open_as != nullptr ? O_NOFOLLOW : 0));
        DIR* const dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (dir == nullptr) {
            fail(name, reason_of(errno));
            if (fd >= 0) ::close(fd);
            return;
        }
        std::vector<std::string> entries;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view e = entry->d_name;
            if (e != "." && e != "..") entries.emplace_back(e);
        }
        if (errno != 0) fail(name, reason_of(errno));
        std::sort(entries.begin(), entries.end());
        // As grep: "." as the working directory (no operand) adds nothing,
        // and a name keeps one of its trailing slashes ("d//": "d/f").
        std::string_view stem = name;
        while (stem.size() > 1 && stem.ends_with('/')) stem.remove_suffix(1);
        const std::string prefix = name == "." && options_.files.empty() ? ""
                                   : stem == "/"                          ? "/"
                                                                          : std::string(stem) + '/';
        for (const std::string& entry : entries) {
            const std::string path = prefix + entry;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(path, reason_of(errno));
            } else if (S_ISDIR(st.st_mode)) {
                if (!directory_skipped(options_.skipped_directories, entry, false)) {
                    add_directory(path, targets, ::dirfd(dir), entry.c_str());
                }
            } else if (!S_ISREG(st.st_mode) || !name_chosen(options_.name_rules, entry, false)) {
            } else if (is_output(st)) {
                fail(path, "input file is also the output");
            } else {
                targets.push_back({path, false, size_of(st), {}});
            }
        }
        ::closedir(dir);
    }

    // -L -m 0 reads nothing: no file has a line, and -L names every one
    // that can be opened.
    void list_without_reading(const std::vector<target>& targets) {
        line_writer lines(out_, 0, endings_);
        for (const target& t : targets) {
            if (!t.failure.empty()) {
                lines.flush();
                note_failure(0, t, t.failure);
            } else if (!options_.quiet) {
                put_total(lines, t, 0);
            }
        }
        lines.flush();
        out_.finish(0);
    }

    // What one part of the walk knows of the source whose occurrences come now.
    struct current_source {
        std::size_t i = SIZE_MAX;
        std::string prefix;       // before each of its lines
        bool binary = false;      // a binary file: its lines are not written
        bool done = false;        // -m reached: nothing more is written
        bool no_text = false;     // a line to write was no text, and left out: it ends as a binary file
        bool line_left_out = false;  // the last line was so
        uint64_t seen = 0;        // occurrences (or lines) not yet added to counts
        uint64_t line = 0;        // the last line with an occurrence (walked by lines)
        uint64_t lines = 0;       // lines with an occurrence so far (walked by lines: all in this part)
        std::string painted;      // painting: the line whose occurrences are being gathered, its head first
        std::size_t head = 0;     // of painted: the bytes before the line's own
        std::vector<std::pair<uint64_t, uint64_t>> marks;  // their [start, end) in the line
    };

    // What the walk over the files shares with its parts.
    struct walk_state {
        const std::vector<target>& targets;
        detail::source_stops stops;
        std::optional<pattern_counts> each;
        std::atomic<std::size_t> parts_used{0};
    };

    // Every target through the library's walk over many sources, in order:
    // each part of the walk is a stretch of the output, and a file's end
    // puts its -c or -l line, or its error, in its place.
    void walk_all(const std::vector<target>& targets) {
        counts_ = std::vector<std::atomic<uint64_t>>(targets.size());
        binary_ = std::vector<std::atomic<bool>>(targets.size());
        walk_state state{targets, detail::source_stops(targets.size()), std::nullopt};
        state.stops.out_of_memory_fails_alone = true;
        if (options_.count_per_pattern) state.each.emplace(patterns_.size());
        if (erased_) {
            walk_erased(state);
        } else {
            walk_plain(state);
        }
        if (state.each && options_.show_names != file_mode_options::names::always) {
            put_pattern_totals(*state.each, state.parts_used.load());
        }
    }

    // The two walks, each in a source file of its own so that they are
    // compiled side by side (each instantiates the whole walk):
    // file_mode.cpp's for the usual lines and -c, -l, -L, and
    // file_mode_erased.cpp's for every other kind.
    void walk_plain(walk_state& state);
    void walk_erased(walk_state& state);

    // Target `i` opened for the walk, read decompressed with -z, and
    // checked for being binary.
    detail::opened_text open_target(const std::vector<target>& targets, std::size_t i) {
        if (!targets[i].failure.empty()) throw detail::bad_data(targets[i].failure);
        detail::opened_text opened = targets[i].in ? detail::opened_text(detail::text_source::pipe(in_fd_))
                                                   : detail::open_text(targets[i].name.c_str());
        if (options_.decompress) detail::read_decompressed(opened);
        const bool binary = check_binary_ && detail::starts_binary(opened);
        binary_[i].store(binary, std::memory_order_relaxed);
        opened.source().whole_lines = by_lines_ && !binary;
        if (line_buffered_) opened.source().after_window = write_live_part;
        if (options_.list || options_.list_without || options_.quiet) opened.source().first_piece = first_piece_bytes;
        return opened;
    }

    // Every target through the library's walk over many sources, its calls
    // erased or not (walk_one_part).
    template <bool erased>
    void walk_with(walk_state& state) {
        const std::vector<target>& targets = state.targets;
        const auto open = [&](std::size_t i) { return open_target(targets, i); };
        const auto visit = [&](std::size_t part, auto&& walk_part) {
            std::size_t seen = state.parts_used.load();
            while (seen < part + 1 && !state.parts_used.compare_exchange_weak(seen, part + 1)) {
            }
            try {
                walk_one_part<erased>(targets, state.stops, state.each ? &*state.each : nullptr, part, walk_part);
            } catch (...) {
                out_.abandon();  // the parts after this one wait on it: stop them
                throw;
            }
        };
        const auto size_of = [&](std::size_t i) { return targets[i].size; };
        detail::walk_sources<erased>(detail::compact_of(automaton_), targets.size(), size_of, open, visit,
                                     options_.threads, &state.stops);
    }

    // One part: its occurrences and ends, as this run writes them. The
    // usual lines and -c, -l, -L have walks of their own; every other kind
    // (grep's lines, -q, --count-per-pattern) shares one walk whose calls
    // are erased (walk_sources<true>), which also walks by lines.
    template <bool erased, class walk_fn>
    void walk_one_part(const std::vector<target>& targets, detail::source_stops& stops, pattern_counts* each,
                       std::size_t part, walk_fn& walk_part) {
        line_writer lines(out_, part, endings_);
        current_source cur;
        live_part live{this, &lines, &cur};
        const live_part_scope in_this_part(line_buffered_ ? &live : nullptr);
        const line_parts& parts = *parts_;
        const auto to = [&](std::size_t i) {
            if (i == cur.i) return;
            tally(cur);
            cur = current_source{};
            cur.i = i;
            cur.binary = binary_[i].load(std::memory_order_relaxed);
            cur.prefix = prefix_of(targets[i]);
        };
        const auto on_end = [&](std::size_t i, const detail::file_failure* failure) {
            to(i);
            end_source(lines, part, targets[i], cur, failure);
        };
        if constexpr (!erased) {
            if (options_.count || options_.list || options_.list_without) {
                // -c, -l and -L only count (a walk of their own: nothing else in the loop).
                walk_part([&](std::size_t i, uint64_t, uint64_t, int32_t) {
                    to(i);
                    count_one(cur, stops);
                }, on_end);
            } else {
                // The usual lines: each occurrence as FILE:START:PATTERN.
                walk_part([&](std::size_t i, uint64_t start, uint64_t end, int32_t id) {
                    if (i != cur.i) [[unlikely]] to(i);
                    if (cur.binary) [[unlikely]] {
                        seen_in_binary(cur, stops);
                        return;
                    }
                    parts.put(lines, cur.prefix, start, end, id);
                }, on_end);
            }
        } else if (options_.quiet) {
            walk_part([&](std::size_t, uint64_t, uint64_t, int32_t, const auto&...) {
                found_ = true;
                stops.stop_all();
            }, on_end);
        } else if (each != nullptr) {
            detail::pattern_tally counted(patterns_.size());
            const bool per_file = options_.show_names == file_mode_options::names::always;
            walk_part([&](std::size_t i, uint64_t, uint64_t, int32_t id, const auto&...) {
                if (i != cur.i && per_file && cur.i != SIZE_MAX) each->add(counted, cur.i);
                to(i);
                counted.add(id);
            }, [&](std::size_t i, const detail::file_failure* failure) {
                if (per_file) {
                    each->add(counted, i);
                    put_file_pattern_counts(lines, targets[i], each->take(i));
                }
                on_end(i, failure);
            });
            each->add(counted, per_file ? cur.i : SIZE_MAX);
        } else if (options_.list || options_.list_without) {
            walk_part([&](std::size_t i, uint64_t, uint64_t, int32_t, const auto&...) {
                to(i);
                count_one(cur, stops);
            }, on_end);
        } else if (options_.count) {  // -c by lines
            walk_part([&](std::size_t i, uint64_t, uint64_t, int32_t, const auto&... line) {
                to(i);
                if constexpr (sizeof...(line) > 0) {
                    if (!new_line(cur, stops, line...)) return;  // -m reached
                }
                count_one(cur, stops, line...);
            }, on_end);
        } else {
            walk_part([&](std::size_t i, uint64_t start, uint64_t end, int32_t id, const auto&... line) {
                to(i);
                if (cur.binary || cur.done) {
                    if (cur.binary) seen_in_binary(cur, stops);
                    return;
                }
                put_grep_line(lines, cur, stops, start, end, id, line...);
            }, on_end);
        }
        // A stretch of a big file ends its part before the file ends; a
        // file walked by lines is all in one part, its last line too.
        put_painted(lines, cur);
        tally(cur);
        if (prints_occurrences_ && lines.wrote_any()) found_ = true;
        lines.flush();
        out_.finish(part);
    }

    // The part this thread is putting lines in, when they are
    // line-buffered: after each window of a stream (or of lines) is
    // walked, its lines are written (write_live_part), a line being
    // painted too, since a window ends at a line end.
    struct live_part {
        file_run* run;
        line_writer* lines;
        current_source* cur;
    };
    static inline thread_local live_part* live_ = nullptr;
    class live_part_scope {
    public:
        explicit live_part_scope(live_part* p) : before_(std::exchange(live_, p)) {}
        ~live_part_scope() { live_ = before_; }
        live_part_scope(const live_part_scope&) = delete;
        live_part_scope& operator=(const live_part_scope&) = delete;

    private:
        live_part* before_;
    };
    static void write_live_part() {
        if (live_ == nullptr) return;
        live_->run->put_painted(*live_->lines, *live_->cur);
        live_->lines->flush();
    }

    // Adds what `cur` has seen to its source's count.
    void tally(current_source& cur) {
        if (cur.i != SIZE_MAX && cur.seen > 0) counts_[cur.i] += cur.seen;
        cur.seen = 0;
    }

    void seen_in_binary(current_source& cur, detail::source_stops& stops) {
        ++cur.seen;
        stops.stop(cur.i);  // one occurrence tells
    }

    // Walked by lines: whether an occurrence in `line` may be taken, -m
    // not yet reached; counts the lines. The NUM-th line stops its source:
    // the window it lies in is walked to its end (that line's other
    // occurrences), and nothing more is read.
    bool new_line(current_source& cur, detail::source_stops& stops, const detail::line_at& line) {
        if (line.number == cur.line) return true;
        if (options_.max_count && cur.lines == *options_.max_count) {
            cur.done = true;
            return false;
        }
        cur.line = line.number;
        ++cur.lines;
        if (options_.max_count && cur.lines == *options_.max_count) stops.stop(cur.i);
        return true;
    }

    // -c, -l and -L: one occurrence (or, -c with --lines, a line's first).
    void count_one(current_source& cur, detail::source_stops& stops, const auto&... line) {
        if constexpr (sizeof...(line) > 0) {
            // -c counts lines with --lines or -m (at most NUM): a line once
            // (a source walked by lines is all in one part).
            if ((options_.lines || options_.max_count) && cur.seen >= cur.lines) return;
        }
        if (cur.seen++ == 0 && (options_.list || options_.list_without)) stops.stop(cur.i);  // one occurrence tells
    }

    // An occurrence in grep's terms: its line (--lines), or the occurrence
    // with its line's number (-n), painted (--color), -m lines at most, a
    // line that is no text ending the file as binary.
    void put_grep_line(line_writer& lines, current_source& cur, detail::source_stops& stops, uint64_t start,
                       uint64_t end, int32_t id, const auto&... line) {
        if constexpr (sizeof...(line) > 0) {
            const uint64_t before = cur.line;
            if (!new_line(cur, stops, line...)) return;
            if (options_.lines) {
                put_line_of(lines, cur, start, end, before != cur.line, line...);
                return;
            }
        }
        if (!patterns_text_ && !valid_utf8(patterns_[static_cast<std::size_t>(id)])) {
            no_text(cur);
            return;
        }
        lines.put_bytes(cur.prefix);
        if constexpr (sizeof...(line) > 0) {
            if (options_.line_numbers) put_number((line.number, ...), colors_.line, lines);
        }
        if (painted_tails_.empty()) {
            parts_->put(lines, {}, start, end, id);
            return;
        }
        put_number(start, colors_.offset, lines, false);
        lines.put_bytes(painted_tails_[static_cast<std::size_t>(id)]);
    }

    // --lines: the line of an occurrence, once; painted, once all of its
    // occurrences are known.
    void put_line_of(line_writer& lines, current_source& cur, uint64_t start, uint64_t end, bool first,
                     const detail::line_at& line) {
        if (first) {
            put_painted(lines, cur);
            cur.line_left_out = check_text_ && !valid_utf8(line.bytes);
            if (cur.line_left_out) {
                no_text(cur);
                return;
            }
            if (!colors_.on) {
                lines.put_bytes(cur.prefix);
                if (options_.line_numbers) put_number(line.number, colors_.line, lines);
                if (options_.line_offsets) put_number(line.offset, colors_.offset, lines);
                lines.put_bytes(line.bytes);
                lines.put_bytes("\n");
                return;
            }
            cur.painted = cur.prefix;
            if (options_.line_numbers) cur.painted += numbered(line.number, colors_.line);
            if (options_.line_offsets) cur.painted += numbered(line.offset, colors_.offset);
            cur.head = cur.painted.size();
            cur.painted += line.bytes;
        }
        if (colors_.on && !cur.line_left_out) cur.marks.emplace_back(start - line.offset, end - line.offset);
    }

    // The line gathered for painting, if any, with its occurrences painted.
    void put_painted(line_writer& lines, current_source& cur) {
        if (cur.painted.empty() && cur.marks.empty()) return;
        const std::string_view text = std::string_view(cur.painted).substr(cur.head);
        lines.put_bytes(std::string_view(cur.painted).substr(0, cur.head));
        uint64_t at = 0;
        for (const auto& [start, end] : painted_marks(std::move(cur.marks))) {
            lines.put_bytes(text.substr(at, start - at));
            lines.put_bytes(colors_.paint(text.substr(start, end - start), colors_.match));
            at = end;
        }
        lines.put_bytes(text.substr(at));
        lines.put_bytes("\n");
        cur.painted.clear();
        cur.marks.clear();
    }

    // A line to write is no text: as grep, it is left out, and the file
    // ends as a binary one that matches.
    static void no_text(current_source& cur) { cur.no_text = true; }

    // A number and its separator, painted as grep paints them.
    std::string numbered(uint64_t n, const std::string& color) const {
        return colors_.paint(std::to_string(n), color) + colors_.paint(":", colors_.separator);
    }
    void put_number(uint64_t n, const std::string& color, line_writer& lines, bool separator = true) const {
        if (!colors_.on) {
            lines.put_decimal(n);
            if (separator) lines.put_bytes(":");
            return;
        }
        lines.put_bytes(separator ? numbered(n, color) : colors_.paint(std::to_string(n), color));
    }

    // A source's end: its -c, -l or -L line, its binary file's note, its error.
    void end_source(line_writer& lines, std::size_t part, const target& t, current_source& cur,
                    const detail::file_failure* failure) {
        put_painted(lines, cur);
        tally(cur);
        const uint64_t total = counts_[cur.i].load();
        if ((options_.count || options_.list || options_.list_without) && t.failure.empty()) put_total(lines, t, total);
        const bool binary_seen = (cur.binary && total > 0) || cur.no_text;
        if (binary_seen) found_ = true;
        if (binary_seen || failure != nullptr) lines.flush();
        if (binary_seen) out_.note(part, err_fd_, "acmatch: " + detail::name_in_lines(t.name) + ": binary file matches\n");
        if (failure != nullptr) note_failure(part, t, failure->reason);
    }

    // A file's failure, on standard error in its place among the files' lines.
    void note_failure(std::size_t part, const target& t, const std::string& reason) {
        if (!options_.no_messages) out_.note(part, err_fd_, "acmatch: " + t.name + ": " + reason + "\n");
        failed_ = true;
    }

    // What comes before START (or the line) in a line of `t`.
    std::string prefix_of(const target& t) const {
        if (!colors_.on) {
            return detail::line_prefix(t.name, options_.json ? detail::line_form::json : detail::line_form::patterns,
                                       show_names_, options_.null);
        }
        if (!show_names_) return "";
        return name_of(t) + end_of_name();
    }

    // A file's name as its lines show it (escaped, or as it is with -Z),
    // painted; what follows it (':' painted, or a NUL with -Z).
    std::string name_of(const target& t) const {
        return colors_.paint(options_.null ? t.name : detail::name_in_lines(t.name), colors_.file);
    }
    std::string end_of_name() const {
        return options_.null ? std::string(1, '\0') : colors_.paint(":", colors_.separator);
    }

    // The per-file line of -c, -l and -L (none for -l without an occurrence,
    // nor for -L with one).
    void put_total(line_writer& lines, const target& t, uint64_t total) {
        if (total > 0) found_ = true;
        if (options_.quiet) return;  // -q writes nothing, with -c or -L too
        if ((options_.list && total == 0) || (options_.list_without && total > 0)) return;
        if (options_.json) {
            lines.put_bytes("{\"file\":" + detail::json_string(t.name));
            if (options_.count) {
                lines.put_bytes(",\"count\":");
                lines.put_decimal(total);
            }
            lines.put_bytes("}\n");
            return;
        }
        if (options_.list || options_.list_without) {
            lines.put_bytes(name_of(t));
            lines.put_bytes(options_.null ? std::string_view("\0", 1) : "\n");
            return;
        }
        if (show_names_) lines.put_bytes(name_of(t) + end_of_name());
        lines.put_decimal(total);
        lines.put_bytes("\n");
    }

    // --count-per-pattern: "COUNT PATTERN" for each pattern found, by id.
    void put_pattern_count(line_writer& lines, const target* t, int32_t id, uint64_t count) {
        if (count == 0) return;
        found_ = true;
        const std::string& pattern = patterns_[static_cast<std::size_t>(id)];
        if (options_.json) {
            lines.put_bytes(t != nullptr ? "{\"file\":" + detail::json_string(t->name) + ",\"id\":" : "{\"id\":");
            lines.put_decimal(static_cast<uint64_t>(id));
            lines.put_bytes(",\"pattern\":" + detail::json_string(pattern) + ",\"count\":");
            lines.put_decimal(count);
            lines.put_bytes("}\n");
            return;
        }
        if (t != nullptr) lines.put_bytes(name_of(*t) + end_of_name());
        lines.put_decimal(count);
        lines.put_bytes(" ");
        lines.put_bytes(pattern);
        lines.put_bytes("\n");
    }
    void put_file_pattern_counts(line_writer& lines, const target& t, const std::map<int32_t, uint64_t>& counts) {
        for (const auto& [id, count] : counts) put_pattern_count(lines, &t, id, count);
    }
    // The totals over every file, in the part after the walk's last.
    void put_pattern_totals(const pattern_counts& each, std::size_t part) {
        line_writer lines(out_, part, endings_);
        const std::vector<uint64_t>& totals = each.totals();
        for (std::size_t id = 0; id < totals.size(); ++id) put_pattern_count(lines, nullptr, static_cast<int32_t>(id), totals[id]);
        lines.flush();
        out_.finish(part);
    }

    const file_mode_options& options_;
    const int in_fd_, out_fd_, err_fd_;
    std::vector<std::string> patterns_;
    automaton automaton_{std::span<const std::string_view>{}};
    std::optional<line_parts> parts_;
    const line_endings endings_{0};  // unused: lines are put from parts
    ordered_output out_;
    const grep_colors colors_;
    std::vector<std::string> painted_tails_;  // painting: ":PATTERN\n" painted, by id
    bool check_binary_ = false;               // a file whose first bytes hold a NUL prints no lines
    bool check_text_ = false;                 // a line to write that is no UTF-8 ends the file as binary
    bool patterns_text_ = true;               // every pattern is text (else -o checks each)
    bool prints_occurrences_ = false;         // lines written are occurrences or lines (not -c, -l, -L, counts)
    bool by_lines_ = false;                   // files walked by lines
    bool erased_ = false;                     // through walk_sources<true>: grep's lines, -q, --count-per-pattern
    bool show_names_ = false;
    bool line_buffered_ = false;              // --line-buffered, or a terminal: lines written after each window
    bool searched_directory_ = false;         // an operand (or, with none, the working directory) searched with -r
    bool output_known_ = false, output_is_file_ = false;  // standard output, as is_output finds it
    dev_t output_device_ = 0;
    ino_t output_inode_ = 0;
    std::vector<std::atomic<uint64_t>> counts_;  // by source: occurrences (or lines) seen
    std::vector<std::atomic<bool>> binary_;      // by source: its first bytes mark it binary
    std::atomic<bool> found_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace acmatch::app::file_runs
