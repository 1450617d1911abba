#include "file_mode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/split.hpp>
#include <acmatch/detail/walk.hpp>
#include "ordered_output.hpp"
#include "output.hpp"
#include "report.hpp"

namespace acmatch::app {

namespace {

constexpr std::string_view stdin_name = "(standard input)";

// Output that may wait on the writer, as the program's other form has it.
constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

// A file at least this long is cut into stretches over every core; shorter
// ones are walked whole, one a thread, several at once.
constexpr uint64_t big_file_bytes = uint64_t{4} << 20U;

// Small files claimed as one group: their errors are reported after it, in
// order.
constexpr std::size_t group_files = 4096;

// The length of the valid UTF-8 character of 2 to 4 bytes that `bytes`
// starts with (no overlong form, no surrogate, nothing past U+10FFFF), or 0.
std::size_t utf8_length(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0U; };
    const unsigned lead = at(0);
    std::size_t n = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < n; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return n;
}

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
    std::string name;     // as printed
    bool in = false;      // standard input
    bool big = false;     // a regular file of big_file_bytes or more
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
        return options_;
    }

private:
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

// The lines' fixed parts, made once: what follows START for each id.
class line_parts {
public:
    line_parts(const file_mode_options& options, std::span<const std::string> patterns) : json_(options.json) {
        starts_.push_back(0);
        for (std::size_t id = 0; id < patterns.size(); ++id) {
            if (options.json) {
                tails_ += ",\"id\":" + std::to_string(id) + ",\"pattern\":" + json_string(patterns[id]) + "}\n";
            } else if (options.ids) {
                tails_ += ' ' + std::to_string(id) + '\n';
            } else {
                tails_ += ':' + patterns[id] + '\n';
            }
            starts_.push_back(tails_.size());
        }
    }

    std::string_view tail(int32_t id) const {
        const auto i = static_cast<std::size_t>(id);
        return {tails_.data() + starts_[i], starts_[i + 1] - starts_[i]};
    }

    // One occurrence's line after the file's `prefix`. The kind of line is
    // one branch, taken the same way every time: the walk is compiled once
    // for every kind.
    void put(line_writer& lines, std::string_view prefix, uint64_t start, uint64_t end, int32_t id) const {
        if (json_) [[unlikely]] {
            put_json(lines, prefix, start, end, id);
            return;
        }
        lines.put_line(prefix, start, tail(id));
    }

private:
    // Out of the walk's loop, which then keeps the usual line's code alone.
    [[gnu::noinline]] void put_json(line_writer& lines, std::string_view prefix, uint64_t start, uint64_t end,
                                    int32_t id) const {
        lines.put_line(prefix, start, ",\"end\":");
        lines.put_line({}, end, tail(id));
    }

    bool json_;
    std::string tails_;
    std::vector<std::size_t> starts_;  // of each id's tail in tails_, and its end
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
                patterns_.push_back(source.text);
                continue;
            }
            const bool in = source.text == "-";
            const int fd = in ? in_fd_ : ::open(source.text.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                fail(source.text, reason_of(errno));
                return false;
            }
            try {
                for (std::string& p : pattern_lines(read_all(fd))) patterns_.push_back(std::move(p));
            } catch (const std::system_error& e) {
                if (!in) ::close(fd);
                fail(source.text, lower_first(e.code().message()));
                return false;
            }
            if (!in) ::close(fd);
        }
        return true;
    }

    void build() {
        const build_options build{.ascii_case_insensitive = options_.fold_case,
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
        if (options_.files.empty()) targets.push_back({std::string(stdin_name), true, true});
        for (const std::string& name : options_.files) {
            if (name == "-") {
                targets.push_back({std::string(stdin_name), true, true});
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
                targets.push_back({name, false, S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= big_file_bytes});
            } else {
                fail(name, "input file is also the output");
            }
        }
        return targets;
    }

    // Whether `st` is the regular file standard output writes to: reading
    // it would read the lines written, without end.
    bool is_output(const struct stat& st) const {
        struct stat out {};
        return S_ISREG(st.st_mode) && ::fstat(out_fd_, &out) == 0 && S_ISREG(out.st_mode) && out.st_dev == st.st_dev &&
               out.st_ino == st.st_ino;
    }

    void add_directory(const std::string& name, std::vector<target>& targets) {
        namespace fs = std::filesystem;
        std::error_code error;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(name, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(*it);
        }
        if (error) {
            fail(name, lower_first(error.message()));
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& x, const fs::directory_entry& y) { return x.path() < y.path(); });
        for (const fs::directory_entry& entry : entries) {
            const std::string path = entry.path().string();
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                fail(path, reason_of(errno));
            } else if (S_ISDIR(st.st_mode)) {
                add_directory(path, targets);
            } else if (S_ISREG(st.st_mode) && is_output(st)) {
                fail(path, "input file is also the output");
            } else if (S_ISREG(st.st_mode)) {
                targets.push_back({path, false, static_cast<uint64_t>(st.st_size) >= big_file_bytes});
            }
        }
    }

    // Files in order: a big one over every core, a run of small ones spread
    // over the cores, one a thread. Each file's lines are its own stretches
    // of the output, numbered on from the file's before.
    void walk_all(const std::vector<target>& targets) {
        for (std::size_t i = 0; i < targets.size();) {
            if (targets[i].big || targets[i].in) {
                walk_big(targets[i]);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < targets.size() && end - i < group_files && !targets[end].big && !targets[end].in) ++end;
            walk_small(std::span(targets).subspan(i, end - i));
            i = end;
        }
    }

    std::string prefix_of(const target& t) const {
        if (options_.json) return "{\"file\":" + json_string(t.name) + ",\"start\":";
        if (!show_names_) return "";
        return t.name + (options_.null ? '\0' : ':');
    }

    // The per-file line of -c and -l (none for -l without an occurrence).
    void put_total(line_writer& lines, const target& t, std::size_t total) const {
        if (options_.list) {
            if (total == 0) return;
            lines.put_bytes(t.name);
            lines.put_bytes(options_.null ? std::string_view("\0", 1) : "\n");
            return;
        }
        if (show_names_) {
            lines.put_bytes(t.name);
            lines.put_bytes(options_.null ? std::string_view("\0", 1) : ":");
        }
        lines.put_decimal(total);
        lines.put_bytes("\n");
    }

    // An open file's text, and the descriptor to close (-1: none).
    struct opened {
        detail::text_source source;
        int fd = -1;
    };
    // Opens `t`; on failure reports it and returns nothing.
    std::optional<opened> open_target(const target& t, std::string& error) const {
        const int fd = t.in ? in_fd_ : ::open(t.name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = reason_of(errno);
            return std::nullopt;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = reason_of(errno);
            if (!t.in) ::close(fd);
            return std::nullopt;
        }
        if (S_ISREG(st.st_mode) && !t.in) {
            return opened{detail::text_source::file(fd, static_cast<uint64_t>(st.st_size)), fd};
        }
        return opened{detail::text_source::pipe(fd), t.in ? -1 : fd};
    }

    // Walks one file as output stretches from `first` on, on up to
    // `threads` threads, and returns the stretches used and finished. On
    // one thread the file's lines all go to stretch `first`, which the
    // caller finishes. Errors of the file's own are left in `error`.
    std::size_t walk_file(const target& t, std::size_t first, unsigned threads, std::string& error) {
        const std::optional<opened> file = open_target(t, error);
        std::size_t used = 0;
        if (!file) return used;
        struct closer {
            int fd;
            ~closer() {
                if (fd >= 0) ::close(fd);
            }
        } close_it{file->fd};
        const detail::compact_automaton& a = detail::compact_of(automaton_);
        try {
            if (options_.count || options_.list) {
                const std::size_t total = detail::count(a, file->source, threads);
                if (total > 0) found_ = true;
                line_writer lines(out_, first, endings_);
                put_total(lines, t, total);
                lines.flush();
                if (threads == 1) return 0;  // the caller finishes the stretch
                out_.finish(first);
                return 1;
            }
            const std::string prefix = prefix_of(t);
            std::atomic<std::size_t> stretches{0};
            const line_parts& parts = *parts_;
            const auto visit = [&](std::size_t stretch, auto&& walk_stretch) {
                std::size_t seen = stretches.load();
                while (seen < stretch + 1 && !stretches.compare_exchange_weak(seen, stretch + 1)) {
                }
                try {
                    line_writer lines(out_, first + stretch, endings_);
                    walk_stretch(
                        [&](uint64_t start, uint64_t end, int32_t id) { parts.put(lines, prefix, start, end, id); });
                    if (lines.wrote_any()) found_ = true;
                    lines.flush();
                    out_.finish(first + stretch);
                } catch (const output_stopped&) {
                    throw;
                } catch (...) {
                    // The stretches after this one must still come out.
                    out_.finish(first + stretch);
                    throw;
                }
            };
            if (threads == 1) {
                // Its stretches come one after another on this thread: all
                // go to the file's one stretch of the output.
                line_writer lines(out_, first, endings_);
                detail::walk(
                    a, file->source,
                    [&](std::size_t, auto&& walk_stretch) {
                        walk_stretch(
                            [&](uint64_t start, uint64_t end, int32_t id) { parts.put(lines, prefix, start, end, id); });
                    },
                    1);
                if (lines.wrote_any()) found_ = true;
                lines.flush();
                return 0;  // the caller finishes the stretch, whatever happened
            }
            detail::walk(a, file->source, visit, threads);
            used = stretches.load();
        } catch (const std::system_error& e) {
            error = lower_first(e.code().message());
        } catch (const detail::file_shrank&) {
            error = "the file shrank while it was read";
        }
        return used;
    }

    void walk_big(const target& t) {
        std::string error;
        next_stretch_ += walk_file(t, next_stretch_, 0, error);
        if (!error.empty()) fail(t.name, error);
    }

    void walk_small(std::span<const target> group) {
        std::vector<std::string> errors(group.size());
        const std::size_t first = next_stretch_;
        detail::run_in_order(group.size(), detail::usable_cores(), [&](std::size_t i) {
            // One stretch a file: a small file is walked whole on one thread.
            try {
                (void)walk_file(group[i], first + i, 1, errors[i]);
                out_.finish(first + i);
            } catch (...) {
                out_.abandon();  // the files after it wait on it: stop them
                throw;
            }
        });
        next_stretch_ += group.size();
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (!errors[i].empty()) fail(group[i].name, errors[i]);
        }
    }

    const file_mode_options& options_;
    const int in_fd_, out_fd_, err_fd_;
    std::vector<std::string> patterns_;
    automaton automaton_{std::span<const std::string_view>{}};
    std::optional<line_parts> parts_;
    const line_endings endings_{0};  // unused: lines are put from parts
    ordered_output out_;
    std::size_t next_stretch_ = 0;
    bool show_names_ = false;
    std::atomic<bool> found_{false};
    bool failed_ = false;
};

}  // namespace

std::optional<file_mode_options> parse_file_mode(std::span<const char* const> arguments, std::string& error) {
    return option_reader(arguments).read(error);
}

std::vector<std::string> pattern_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::string json_string(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = byte(i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4U];
            out += hex[c & 15U];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = utf8_length(bytes.substr(i)); n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\\udc";
            out += hex[c >> 4U];
            out += hex[c & 15U];
            ++i;
        }
    }
    out += '"';
    return out;
}

int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd) {
    return file_run(options, in_fd, out_fd, err_fd).run();
}

}  // namespace acmatch::app
