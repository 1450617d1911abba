#include "searcher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/escape.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/pattern_lines.hpp>
#include "printers/printer.hpp"
#include "report.hpp"

namespace acmatch::app {

namespace {

// Output that may wait on the writer, as the program's other form has it.
constexpr std::size_t waiting_output_limit = std::size_t{64} << 20U;

// -l, -L and -q stop a file at its first occurrence: its first piece is
// this long, and each next one twice the last (the whole docs tree, 6,442
// files, with 5,000 dictionary words on one core: -l 0.29 s reading whole
// pieces, 0.17 s from 4 KiB, 0.10 s from 1 KiB, 0.08 s from 256 bytes).
constexpr std::size_t first_piece_bytes = 256;

// Targets walked at once: the first chunk small, so the first lines come
// soon, each next one twice the last up to the most (a tree is read while
// the chunk before is walked).
constexpr std::size_t first_chunk = 64, most_chunk = 16384;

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

// A --replace-file's lines as patterns and their replacements (split at
// each line's first tab); false, said, at a line without one.
bool read_replacements(run_state& run, const std::string& bytes, const std::string& name) {
    std::size_t number = 0;
    for (std::string& line : detail::pattern_lines(bytes)) {
        ++number;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            run.say("acmatch: " + name + ", line " + std::to_string(number) +
                    ": no tab between the pattern and its replacement");
            return false;
        }
        run.replacements.emplace_back(line.substr(tab + 1));
        line.resize(tab);
        run.patterns.push_back(std::move(line));
    }
    return true;
}

// The patterns of -e, -f and --replace-file in order (and each one's
// replacement, when the text is rewritten); false once one cannot be read
// (said).
bool read_patterns(run_state& run) {
    const auto& o = run.options;
    for (const auto& source : o.patterns) {
        if (!source.from_file) {
            for (std::string& p : detail::pattern_argument(source.text)) run.patterns.push_back(std::move(p));
            run.replacements.resize(run.patterns.size(), o.replacement);
            continue;
        }
        const bool in = source.text == "-";
        const std::string name = std::string(source.replacements ? "replacements file " : "patterns file ") +
                                 shown_name(in ? o.label : source.text);
        const int fd = in ? run.in_fd : ::open(source.text.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            run.say("acmatch: " + name + ": " + reason_of(errno));
            return false;
        }
        bool read = true;
        try {
            const std::string bytes = read_all(fd);
            if (source.replacements) {
                read = read_replacements(run, bytes, name);
            } else {
                for (std::string& p : detail::pattern_lines(bytes)) run.patterns.push_back(std::move(p));
                run.replacements.resize(run.patterns.size(), o.replacement);
            }
        } catch (const std::system_error& e) {
            run.say("acmatch: " + name + ": " + lower_first(e.code().message()));
            read = false;
        }
        if (!in) ::close(fd);
        if (!read) return false;
    }
    if (o.rewrites() && !o.mask) {
        for (std::size_t id = 0; id < run.patterns.size(); ++id) {
            if (run.replacements[id]) continue;
            run.say("acmatch: pattern " + detail::quote_bytes(run.patterns[id]) +
                    " has no replacement: give --replace=STRING, or give it in a --replace-file");
            return false;
        }
    }
    return true;
}

// The automaton, and what the printers make once from the patterns.
void build(run_state& run) {
    const file_mode_options& o = run.options;
    const build_options build{.unicode_case_insensitive = o.fold_case,
                              .whole_words = o.whole_words,
                              .kind = o.leftmost_longest ? match_kind::leftmost_longest : match_kind::overlapping};
    run.built.emplace(run.patterns, build);
    if (o.mask) {
        run.rule = rewrite_rule::mask(*o.mask);
    } else if (o.rewrites()) {
        run.rule = rewrite_rule::replace_by_id(run.replacements);
    }
    run.tails.emplace(run.patterns, o.json ? detail::line_form::json : o.ids ? detail::line_form::ids : detail::line_form::patterns);
    const output_mode& m = run.mode;
    const bool prints = m.kind == output_kind::occurrences || m.kind == output_kind::lines;
    // Binary files print no lines (grep's note instead), or with -I hold nothing at all.
    run.check_binary = o.binary == file_mode_options::binary_files::without_match ||
                       (o.binary == file_mode_options::binary_files::binary && (prints || m.kind == output_kind::rewritten) && !o.json);
    run.check_text = prints && run.check_binary && !o.json && locale_is_utf8();
    if (prints && run.colors.on && !o.ids) {
        for (const std::string& p : run.patterns) {
            run.painted_tails.push_back(run.colors.paint(":", run.colors.separator) + run.colors.paint(p, run.colors.match) + "\n");
        }
    }
    if (run.check_text && !m.line_text) {  // grep's -o prints a match that is no text as a binary file's
        for (const std::string& p : run.patterns) run.patterns_text &= valid_utf8(p);
    }
    // By lines: what each window's walk must find.
    if (m.whole_lines && !o.fold_case && !m.every_occurrence) {
        run.need = detail::line_need::none;  // a line is a pattern or not: looked up whole
        for (const std::string& p : run.patterns) {
            run.pattern_set.insert(p);
            if (run.pattern_lengths.size() <= p.size()) run.pattern_lengths.resize(p.size() + 1);
            run.pattern_lengths[p.size()] = true;
        }
    } else if (m.every_occurrence || m.whole_lines || (m.line_text && run.colors.on)) {
        run.need = detail::line_need::occurrences;
    } else {
        run.need = detail::line_need::lines;
    }
    run.line_buffered = o.line_buffered || ::isatty(run.out_fd) == 1;
}

// The targets, a chunk at a time, each walked while the next is gathered.
void walk_all(run_state& run, printer& p) {
    target_list list(run.options, run.in_fd, run.out_fd);
    run.show_names = run.options.show_names == file_mode_options::names::always ||
                     (run.options.show_names == file_mode_options::names::automatic && list.many());
    std::vector<target> chunk;
    bool more = list.next(chunk, first_chunk);
    std::size_t size = first_chunk;
    while (!chunk.empty()) {
        size = std::min(2 * size, most_chunk);
        std::vector<target> next;
        std::future<bool> gathered;
        try {
            if (more) gathered = std::async(std::launch::async, [&] { return list.next(next, size); });
        } catch (const std::system_error&) {  // no thread to be had: gathered after the walk
        }
        run.targets = chunk;
        run.counts = std::vector<std::atomic<uint64_t>>(chunk.size());
        run.binary = std::vector<std::atomic<bool>>(chunk.size());
        run.no_text = std::vector<std::atomic<bool>>(chunk.size());
        run.stops.emplace(chunk.size());
        run.stops->out_of_memory_fails_alone = true;
        // As grep: -m 0 reads no file (-L names each one that can be opened).
        if (run.options.max_count == 0) {
            for (std::size_t i = 0; i < chunk.size(); ++i) run.stops->stop(i);
        }
        run.parts_used = 0;
        try {
            p.walk(run);
        } catch (...) {
            if (gathered.valid()) gathered.wait();
            throw;
        }
        run.first_part += run.parts_used.load();
        const bool all_stopped = run.stops->all_stopped();
        more = gathered.valid() ? gathered.get() : more && list.next(next, size);
        if (all_stopped) return;  // -q found an occurrence
        chunk = std::move(next);
    }
    p.finish(run, run.first_part);
}

// The one line for a failure that ended the run.
std::string failure_line(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
        return "acmatch: out of memory";
    } catch (const std::exception& x) {
        return std::string("acmatch: ") + x.what();
    } catch (...) {
        return "acmatch: the walk failed";
    }
}

int run(run_state& run) {
    try {
        if (!read_patterns(run)) return exit_error;
        if (run.options.max_count == 0 && run.mode.kind != output_kind::names_without) return exit_none;
        build(run);
        const std::unique_ptr<printer> p = make_printer(run);
        walk_all(run, *p);
    } catch (const output_stopped&) {  // a failed write (said below), or a part that failed (its own line)
    } catch (...) {
        run.abandon(std::current_exception());
    }
    if (const std::exception_ptr e = run.abandoned()) {
        run.say(failure_line(e));
        return exit_error;
    }
    if (const int error = run.out.error(); error != 0) {
        run.say("acmatch: cannot write to standard output: " + reason_of(error));
        return exit_error;
    }
    if (run.mode.kind == output_kind::quiet && run.found) return exit_found;  // as grep -q: found, whatever failed
    if (run.failed) return exit_error;
    return run.found ? exit_found : exit_none;
}

}  // namespace

run_state::run_state(const file_mode_options& o, int in, int out_fd_, int err)
    : options(o), mode(resolve(o)), in_fd(in), out_fd(out_fd_), err_fd(err), out(out_fd_, waiting_output_limit),
      colors(colors_wanted(o.colors, out_fd_) && !o.json ? grep_colors::from_environment() : grep_colors::none()) {}

void run_state::say(const std::string& line) const {
    const std::string text = line + '\n';
    try {
        write_all(err_fd, text.data(), text.size());
    } catch (const std::system_error&) {  // nothing better to do if stderr fails
    }
}

void run_state::note_failure(std::size_t part, const target& t, const std::string& reason) {
    failed = true;  // first: the note may find the output stopped
    if (!options.no_messages) out.note(part, err_fd, "acmatch: " + t.shown + ": " + reason + "\n");
}

void run_state::abandon(std::exception_ptr e) {
    {
        const std::lock_guard<std::mutex> hold(abandon_lock_);
        if (!abandoned_) abandoned_ = std::move(e);
    }
    out.abandon();
}

std::exception_ptr run_state::abandoned() const {
    const std::lock_guard<std::mutex> hold(abandon_lock_);
    return abandoned_;
}

std::string run_state::prefix_of(const target& t) const {
    if (options.json) return detail::line_prefix(t.name, detail::line_form::json, show_names, false);
    if (!show_names) return "";
    return name_of(t) + end_of_name();
}

std::string run_state::name_of(const target& t) const { return colors.paint(options.null ? t.name : t.shown, colors.file); }

std::string run_state::end_of_name(char separator) const {
    return options.null ? std::string(1, '\0') : colors.paint(std::string(1, separator), colors.separator);
}

detail::opened_text open_target(run_state& run, std::size_t i) {
    const target& t = run.targets[i];
    if (!t.failure.empty()) throw detail::bad_data(t.failure);
    detail::opened_text opened =
        t.in ? detail::opened_text(detail::text_source::pipe(run.in_fd)) : detail::open_text(t.name.c_str());
    if (run.options.decompress) detail::read_decompressed(opened);
    const bool binary = run.check_binary && detail::starts_binary(opened);
    if (binary && run.options.binary == file_mode_options::binary_files::without_match) {
        // -I: as a file without a line (the empty range of a text holds no occurrence, the empty pattern's neither).
        detail::opened_text nothing(run.mode.by_lines ? detail::text_source::memory({})
                                                      : detail::text_source::memory(" ").range(1, 1));
        nothing.source().whole_lines = run.mode.by_lines;
        return nothing;
    }
    run.binary[i].store(binary, std::memory_order_relaxed);
    detail::text_source& source = opened.source();
    source.whole_lines = run.mode.by_lines;
    // Each window on its own: cut over the threads (context and -m carry from one line to the next).
    source.lines_in_stretches = !run.mode.context && !run.options.max_count;
    source.line_numbers = run.options.line_numbers;
    // A binary file's lines are not printed: whether each holds an occurrence tells enough.
    source.need = binary && run.need == detail::line_need::occurrences ? detail::line_need::lines : run.need;
    if (run.line_buffered) source.after_window = write_live_part;
    const output_kind k = run.mode.kind;
    if (k == output_kind::names_with || k == output_kind::names_without || k == output_kind::quiet) {
        source.first_piece = first_piece_bytes;
    }
    return opened;
}

void note_part(run_state& run, std::size_t p) {
    std::size_t seen = run.parts_used.load();
    while (seen < p + 1 && !run.parts_used.compare_exchange_weak(seen, p + 1)) {
    }
}

void walk_erased(run_state& run, const part_maker& make) {
    walk_chunk<true>(run, [&](std::size_t p, auto& walk_part) {
        const std::unique_ptr<erased_part> part = make(p);
        walk_part(
            [&](std::size_t i, const auto&... call) {
                if constexpr (sizeof...(call) == 1) {
                    part->window(i, call...);
                } else {
                    part->occurrence(i, call...);
                }
            },
            [&](std::size_t i, const detail::file_failure* failure) { part->end(i, failure); });
        part->close();
    });
}

int run_file_mode(const file_mode_options& options, int in_fd, int out_fd, int err_fd) {
    try {
        run_state state(options, in_fd, out_fd, err_fd);
        return run(state);
    } catch (const std::bad_alloc&) {  // the run's own first buffers
        static constexpr char message[] = "acmatch: out of memory\n";
        (void)!::write(err_fd, message, sizeof message - 1);
        return exit_error;
    }
}

}  // namespace acmatch::app
