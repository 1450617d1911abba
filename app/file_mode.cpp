#include "file_mode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/lines.hpp>
#include <acmatch/detail/pattern_lines.hpp>
#include <acmatch/detail/sources.hpp>
#include "ordered_output.hpp"
#include "output.hpp"
#include "report.hpp"

namespace acmatch::app {

namespace {

constexpr std::string_view stdin_name = "(standard input)";

// Output that may wait on the writer, as the program's other form has it.
constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

std::string reason_of(int error) { return lower_first(std::error_code(error, std::generic_category()).message()); }

// Reads all that `fd` holds; throws std::system_error.
std::string read_all(int fd) {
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
};

class option_reader {
public:
    explicit option_reader(std::span<const char* const> arguments) : arguments_(arguments) {}

    std::optional<file_mode_options> read(std::string& error) {
        bool options_done = false;
        for (i_ = 0; i_ < arguments_.size(); ++i_) {
            const std::string_view a = word(i_);
            if (options_done || a == "-" || a.size() < 2 || a[0] != '-') {
                options_.files.emplace_back(a);
            } else if (a == "--") {
                options_done = true;
            } else if (a.starts_with("--")) {
                if (!long_option(a.substr(2), error)) return std::nullopt;
            } else if (!short_options(a.substr(1), error)) {
                return std::nullopt;
            }
        }
        if (options_.patterns.empty()) {
            error = "acmatch: no patterns: give -f FILE or -e PATTERN (with no arguments, acmatch reads the count, "
                    "the text and the patterns from standard input)";
            return std::nullopt;
        }
        if (const char* clash = clashing(options_)) {
            error = std::string("acmatch: ") + clash + " cannot go together; see acmatch --help";
            return std::nullopt;
        }
        return options_;
    }

private:
    // Options that would each ask for a different line, named, or null.
    static const char* clashing(const file_mode_options& o) {
        if (o.count && o.list) return "-c (a count per file) and -l (the names of files with an occurrence)";
        if (o.json && o.ids) return "--json (whose lines hold the id and the pattern) and --ids";
        if (o.json && o.null) return "--json (whose lines hold the name as a JSON string) and -Z";
        if (o.ids && (o.count || o.list)) return "--ids (START ID lines) and -c or -l (a line per file)";
        return nullptr;
    }

    std::string_view word(std::size_t i) const { return arguments_[i] == nullptr ? "" : arguments_[i]; }

    bool flag(char c) {
        switch (c) {
            case 'r': options_.recursive = true; return true;
            case 'c': options_.count = true; return true;
            case 'l': options_.list = true; return true;
            case 'i': options_.fold_case = true; return true;
            case 'w': options_.whole_words = true; return true;
            case 'Z': options_.null = true; return true;
            default: return false;
        }
    }

    // -f and -e take the rest of their word, or the next one.
    bool short_options(std::string_view letters, std::string& error) {
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const char c = letters[k];
            if (c == 'f' || c == 'e') {
                std::string_view value = letters.substr(k + 1);
                if (value.empty()) {
                    if (i_ + 1 >= arguments_.size()) {
                        error = std::string("acmatch: option -") + c + " needs " +
                                (c == 'f' ? "a patterns file" : "a pattern");
                        return false;
                    }
                    value = word(++i_);
                }
                options_.patterns.push_back({c == 'f', std::string(value)});
                return true;
            }
            if (!flag(c)) {
                error = "acmatch: unknown option " + detail::quote_bytes(std::string_view(&letters[k], 1)) +
                        "; see acmatch --help";
                return false;
            }
        }
        return true;
    }

    bool long_option(std::string_view name, std::string& error) {
        struct named {
            std::string_view name;
            bool file_mode_options::*field;
        };
        static constexpr named flags[] = {
            {"recursive", &file_mode_options::recursive},     {"count", &file_mode_options::count},
            {"files-with-matches", &file_mode_options::list}, {"ignore-case", &file_mode_options::fold_case},
            {"word-regexp", &file_mode_options::whole_words}, {"whole-words", &file_mode_options::whole_words},
            {"leftmost-longest", &file_mode_options::leftmost_longest},
            {"ids", &file_mode_options::ids},                 {"null", &file_mode_options::null},
            {"json", &file_mode_options::json}};
        for (const named& f : flags) {
            if (name == f.name) {
                options_.*f.field = true;
                return true;
            }
        }
        const std::size_t equals = name.find('=');
        const std::string_view key = name.substr(0, equals);
        if (key == "file" || key == "regexp") {
            std::string_view value;
            if (equals != std::string_view::npos) {
                value = name.substr(equals + 1);
            } else if (i_ + 1 < arguments_.size()) {
                value = word(++i_);
            } else {
                error = "acmatch: option --" + std::string(key) + " needs " +
                        (key == "file" ? "a patterns file" : "a pattern");
                return false;
            }
            options_.patterns.push_back({key == "file", std::string(value)});
            return true;
        }
        error = "acmatch: unknown option " + detail::quote_bytes("--" + std::string(name)) + "; see acmatch --help";
        return false;
    }

    std::span<const char* const> arguments_;
    std::size_t i_ = 0;
    file_mode_options options_;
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

class file_run {
public:
    file_run(const file_mode_options& options, int in_fd, int out_fd, int err_fd)
        : options_(options), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd), out_(out_fd, waiting_output_limit) {}

    int run() {
        try {
            if (!read_patterns()) return exit_error;
            build();
            std::vector<target> targets = gather_targets();
            show_names_ = options_.recursive || options_.files.size() > 1;
            walk_all(targets);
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
    void fail(const std::string& name, const std::string& reason) {
        say("acmatch: " + name + ": " + reason);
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
                fail(name, reason_of(errno));
                return false;
            }
            try {
                for (std::string& p : detail::pattern_lines(read_all(fd))) patterns_.push_back(std::move(p));
            } catch (const std::system_error& e) {
                if (!in) ::close(fd);
                fail(name, lower_first(e.code().message()));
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
    }

    // The operands, directories searched with -r (names sorted, symbolic
    // links inside not followed), in order; those that cannot be walked are
    // reported here.
    std::vector<target> gather_targets() {
        std::vector<target> targets;
        if (options_.files.empty() && options_.recursive) {
            add_directory(".", targets);  // as grep -r: the working directory, names without "./"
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
                fail(name, reason_of(errno));
            } else if (S_ISDIR(st.st_mode)) {
                if (options_.recursive) {
                    add_directory(name, targets);
                } else {
                    fail(name, "is a directory");
                }
            } else if (!is_output(st)) {
                targets.push_back({name, false, size_of(st)});
            } else {
                fail(name, "input file is also the output");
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
            fail(std::string(stdin_name), "input file is also the output");
            return;
        }
        targets.push_back({std::string(stdin_name), true, 0});
    }

    // Whether `st` is the regular file standard output writes to: reading
    // it would read the lines written, without end.
    bool is_output(const struct stat& st) const {
        struct stat out {};
        return S_ISREG(st.st_mode) && ::fstat(out_fd_, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == st.st_dev &&
               out.st_ino == st.st_ino;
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
        const std::string prefix = name == "." ? "" : name.ends_with('/') ? name : name + '/';
        for (const std::string& entry : entries) {
            const std::string path = prefix + entry;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(path, reason_of(errno));
            } else if (S_ISDIR(st.st_mode)) {
                add_directory(path, targets, ::dirfd(dir), entry.c_str());
            } else if (S_ISREG(st.st_mode) && is_output(st)) {
                fail(path, "input file is also the output");
            } else if (S_ISREG(st.st_mode)) {
                targets.push_back({path, false, size_of(st)});
            }
        }
        ::closedir(dir);
    }

    // Every target through the library's walk over many sources, in order:
    // each part of the walk is a stretch of the output, and a file's end
    // puts its -c or -l line, or its error, in its place.
    void walk_all(const std::vector<target>& targets) {
        const bool totals = options_.count || options_.list;
        std::vector<std::atomic<uint64_t>> counts(totals ? targets.size() : 0);
        detail::source_stops stops(options_.list ? targets.size() : 0);
        const line_parts& parts = *parts_;
        detail::walk_sources(
            detail::compact_of(automaton_), targets.size(), [&](std::size_t i) { return targets[i].size; },
            [&](std::size_t i) {
                if (targets[i].in) return detail::opened_text(detail::text_source::pipe(in_fd_));
                return detail::open_text(targets[i].name.c_str());
            },
            [&](std::size_t part, auto&& walk_part) {
                try {
                    line_writer lines(out_, part, endings_);
                    std::size_t current = SIZE_MAX;  // the source of the occurrences below
                    std::string prefix;
                    uint64_t seen = 0;  // of `current`'s, not yet in counts
                    const auto tally = [&] {
                        if (current != SIZE_MAX && seen > 0) counts[current] += seen;
                        seen = 0;
                    };
                    // -c and -l only count (a walk of their own: nothing else
                    // in the loop); the lines put each occurrence.
                    const auto on_count = [&, list = options_.list](std::size_t i, uint64_t, uint64_t, int32_t) {
                        if (i != current) [[unlikely]] {
                            tally();
                            current = i;
                        }
                        if (seen++ == 0 && list) stops.stop(i);  // one occurrence tells
                    };
                    const auto on_line = [&](std::size_t i, uint64_t start, uint64_t end, int32_t id) {
                        if (i != current) [[unlikely]] {
                            current = i;
                            prefix = prefix_of(targets[i]);
                        }
                        parts.put(lines, prefix, start, end, id);
                    };
                    const auto on_end = [&](std::size_t i, const detail::file_failure* failure) {
                        if (totals) {
                            if (i == current) tally();
                            put_total(lines, targets[i], counts[i]);
                        }
                        if (failure != nullptr) {
                            lines.flush();
                            out_.note(part, err_fd_, "acmatch: " + targets[i].name + ": " + failure->reason + "\n");
                            failed_ = true;
                        }
                    };
                    if (totals) {
                        walk_part(on_count, on_end);
                        tally();  // a stretch of a big file ends its part before the file ends
                    } else {
                        walk_part(on_line, on_end);
                        if (lines.wrote_any()) found_ = true;
                    }
                    lines.flush();
                    out_.finish(part);
                } catch (...) {
                    out_.abandon();  // the parts after this one wait on it: stop them
                    throw;
                }
            },
            0, options_.list ? &stops : nullptr);
    }

    // What comes before START in an occurrence's line of `t`.
    std::string prefix_of(const target& t) const {
        return detail::line_prefix(t.name, options_.json ? detail::line_form::json : detail::line_form::patterns,
                                   show_names_, options_.null);
    }

    // The per-file line of -c and -l (none for -l without an occurrence).
    void put_total(line_writer& lines, const target& t, uint64_t total) {
        if (total > 0) found_ = true;
        if (options_.list && total == 0) return;
        if (options_.json) {
            lines.put_bytes("{\"file\":" + detail::json_string(t.name));
            if (options_.count) {
                lines.put_bytes(",\"count\":");
                lines.put_decimal(total);
            }
            lines.put_bytes("}\n");
            return;
        }
        const std::string_view end_of_name = options_.null ? std::string_view("\0", 1) : std::string_view(":");
        if (options_.list) {
            lines.put_bytes(options_.null ? t.name : detail::name_in_lines(t.name));
            lines.put_bytes(options_.null ? end_of_name : "\n");
            return;
        }
        if (show_names_) {
            lines.put_bytes(options_.null ? t.name : detail::name_in_lines(t.name));
            lines.put_bytes(end_of_name);
        }
        lines.put_decimal(total);
        lines.put_bytes("\n");
    }

    const file_mode_options& options_;
    const int in_fd_, out_fd_, err_fd_;
    std::vector<std::string> patterns_;
    automaton automaton_{std::span<const std::string_view>{}};
    std::optional<line_parts> parts_;
    const line_endings endings_{0};  // unused: lines are put from parts
    ordered_output out_;
    bool show_names_ = false;
    std::atomic<bool> found_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace

std::optional<file_mode_options> parse_file_mode(std::span<const char* const> arguments, std::string& error) {
    return option_reader(arguments).read(error);
}

int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd) {
    return file_run(options, in_fd, out_fd, err_fd).run();
}

}  // namespace acmatch::app
