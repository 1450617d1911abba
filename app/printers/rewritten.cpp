// Each file's whole text with its occurrences rewritten (--replace,
// --replace-file, --mask): written out in the files' order, as sed writes
// them, each file in a part of its own (its failure noted in its place);
// or with --in-place, put in each file's place (in_place.hpp) and nothing
// written out. Files go one at a time, each walked on every core a window
// or a block at a time (detail/rewrite.hpp), so memory stays small
// whatever their size or number. A binary file (grep's rule) is left as
// it is, written out unchanged, with grep's note where it holds an
// occurrence ("binary file matches; left as it is"; none with -I); -a
// rewrites it as text.
#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

#include <acmatch/detail/decompress.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/rewrite.hpp>
#include "in_place.hpp"
#include "printers/printer.hpp"
#include "report.hpp"

namespace acmatch::app {

namespace {

// The rewriting written into a part's lines; a long run straight to the
// output, once the lines before it are out (a file's
// part is the output's turn: nothing else is written meanwhile).
class part_output final : public detail::rewrite_output {
public:
    part_output(line_writer& lines, int fd, bool live) : lines_(lines), fd_(fd), live_(live) {}
    void text(uint64_t, std::string_view bytes) override { write(bytes); }
    void put(std::string_view bytes) override {
        put_any = true;
        write(bytes);
    }
    void window_done() override {
        if (live_) lines_.flush();
    }
    void found() override { found_any = true; }
    bool put_any = false;
    bool found_any = false;

private:
    void write(std::string_view bytes) {
        if (bytes.size() < direct_bytes) {
            lines_.put_bytes(bytes);
            return;
        }
        lines_.flush();
        try {
            write_all(fd_, bytes.data(), bytes.size());
        } catch (const std::system_error& e) {
            throw std::runtime_error("cannot write to standard output: " + lower_first(e.code().message()));
        }
    }

    static constexpr std::size_t direct_bytes = std::size_t{64} << 10U;
    line_writer& lines_;
    const int fd_;
    const bool live_;
};

// A text as it is: every occurrence stays.
rewrite_rule unchanged(std::size_t patterns) {
    return rewrite_rule::replace_by_id(std::vector<std::optional<std::string>>(patterns));
}

// What the rewriting of target `i` needs opened: its text, and whether -I
// leaves it as it is.
detail::opened_text open_rewritten(run_state& run, std::size_t i, bool& as_it_is) {
    const target& t = run.targets[i];
    if (!t.failure.empty()) throw detail::bad_data(t.failure);
    detail::opened_text opened =
        t.in ? detail::opened_text(detail::text_source::pipe(run.in_fd)) : detail::open_text(t.name.c_str());
    if (run.options.decompress) detail::read_decompressed(opened);
    as_it_is = run.check_binary && detail::starts_binary(opened);
    return opened;
}

// A binary file holds an occurrence and is left as it is: grep's note
// (none with -I), and a match for the exit status.
void note_binary(run_state& run, std::size_t i, std::size_t part) {
    run.found = true;
    if (run.options.binary == file_mode_options::binary_files::binary) {
        run.out.note(part, run.err_fd, "acmatch: " + run.targets[i].shown + ": binary file matches; left as it is\n");
    }
}

// Finds whether a text holds an occurrence, writing nothing.
struct finding final : detail::rewrite_output {
    void text(uint64_t, std::string_view) override {}
    void put(std::string_view) override {}
    void found() override { any = true; }
    bool any = false;
};

class to_output final : public printer {
public:
    void walk(run_state& run) override {
        for (std::size_t i = 0; i < run.targets.size(); ++i) {
            part_base part(run, run.first_part + i);
            rewrite_one(run, i, part);
            part.close();
        }
        run.parts_used = run.targets.size();
    }

private:
    static void rewrite_one(run_state& run, std::size_t i, part_base& part) {
        const detail::compact_automaton& a = detail::compact_of(*run.built);
        part_output out(part.lines, run.out_fd, run.line_buffered);
        bool as_it_is = false;
        try {
            detail::opened_text opened = open_rewritten(run, i, as_it_is);
            detail::rewrite_source(a, as_it_is ? unchanged(run.patterns.size()) : *run.rule, opened.source(), out,
                                   run.options.threads);
        } catch (...) {
            const std::optional<detail::file_failure> failure = detail::failure_of(std::current_exception());
            if (!failure) throw;
            part.lines.flush();
            run.note_failure(part.part, run.targets[i], failure->reason);
        }
        if (out.put_any) run.found = true;
        if (as_it_is && out.found_any) {
            part.lines.flush();
            note_binary(run, i, part.part);
        }
    }
};

class in_place final : public printer {
public:
    void walk(run_state& run) override {
        for (std::size_t i = 0; i < run.targets.size(); ++i) {
            part_base part(run, run.first_part + i);
            rewrite_one(run, i, part.part);
            part.close();
        }
        run.parts_used = run.targets.size();
    }

private:
    static void rewrite_one(run_state& run, std::size_t i, std::size_t part) {
        const target& t = run.targets[i];
        std::string reason;
        bool opened_it = false;  // a failure after it leaves the file as it was
        try {
            bool as_it_is = false;
            detail::opened_text opened = open_rewritten(run, i, as_it_is);
            opened_it = true;
            struct stat before {};
            const int fd = opened.source().fd;
            if (fd < 0 || ::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
                reason = "not a regular file";
            } else if (!as_it_is) {
                file_replacement out(t.name, fd, before, *run.options.in_place);
                detail::rewrite_source(detail::compact_of(*run.built), *run.rule, opened.source(), out, run.options.threads);
                out.commit();
                if (out.changed()) run.found = true;
            } else if (run.options.binary == file_mode_options::binary_files::binary) {
                finding out;
                detail::rewrite_source(detail::compact_of(*run.built), unchanged(run.patterns.size()), opened.source(), out,
                                       run.options.threads);
                if (out.any) note_binary(run, i, part);
            }
        } catch (const in_place_failure& e) {
            reason = e.what();
        } catch (...) {
            const std::optional<detail::file_failure> failure = detail::failure_of(std::current_exception());
            if (!failure) throw;
            reason = failure->reason;
        }
        if (!reason.empty()) run.note_failure(part, t, opened_it ? reason + "; left as it was" : reason);
    }
};

}  // namespace

std::unique_ptr<printer> rewritten_printer(bool files_in_place) {
    if (files_in_place) return std::make_unique<in_place>();
    return std::make_unique<to_output>();
}

}  // namespace acmatch::app
