// grep's lines: each selected line (selection.hpp), or with -o its
// occurrences, with its line number (-n) and offset (-b), painted where
// asked; -m's first NUM selected lines of a file; context lines (-A, -B,
// -C) around them with grep's '-' separators and a group separator
// between groups that do not touch, as grep prints them (with -o, the
// separators alone). A line to write that is no text is left out and the
// file ends as a binary one; a binary file's first selected line tells.
// Rewriting (--replace, --mask), each line printed is rewritten, unpainted.
//
// A file walked by lines is all in one part, so what a file has printed
// is known here; whether anything was printed before the part is known
// only to the output, which writes the part's first separator only then.
#include <deque>

#include <acmatch/detail/line_walk.hpp>
#include "printers/printer.hpp"
#include "printers/selection.hpp"

namespace acmatch::app {

namespace {

class line_part : public part_base {
public:
    line_part(run_state& r, std::size_t p) : part_base(r, p) {}

    void on(std::size_t source, uint64_t, uint64_t, int32_t) {  // only binary files could come so: none do
        if (to(source)) begin_source();
        seen_in_binary();
    }

    void on(std::size_t source, const detail::line_window& w) {
        if (to(source)) begin_source();
        w_ = &w;
        counted_at_ = 0;
        counted_feeds_ = w.lines_before;
        if (done_) {
            put_after(w.bytes.size());
        } else {
            each_selected(run, w, [&](const window_line& line) { return selected(line); });
            if (run.mode.context) put_after(w.bytes.size());
            if (run.mode.before > 0) keep_tail();
        }
        if (done_ && after_left_ == 0) run.stops->stop(i);
        w_ = nullptr;
    }

    void end(std::size_t source, const detail::file_failure* failure) {
        if (to(source)) begin_source();
        end_source(source, failure);
    }

private:
    // A line kept from an earlier window, for the context before a line.
    struct kept_line {
        uint64_t offset, number;
        std::string bytes;
    };

    void begin_source() {
        printed_to_ = UINT64_MAX;
        selected_ = after_left_ = 0;
        done_ = false;
        tail_.clear();
    }

    bool selected(const window_line& line) {
        if (binary) {
            seen_in_binary();
            return false;
        }
        if (run.mode.context) {
            put_after(line.begin);
            put_before(line.begin);
        }
        put(line, true);
        after_left_ = run.mode.after;
        const auto& most = run.options.max_count;
        if (most && ++selected_ == *most) {
            done_ = true;
            return false;
        }
        return true;
    }

    // The context after the last selected line, up to (window offset) `limit`.
    void put_after(std::size_t limit) {
        const std::string_view b = w_->bytes;
        while (after_left_ > 0 && printed_to_ != UINT64_MAX && printed_to_ >= w_->base) {
            const std::size_t at = static_cast<std::size_t>(printed_to_ - w_->base);
            if (at >= limit || at >= b.size()) return;
            put(window_line{at, line_end(b, at), {}}, false);
            --after_left_;
        }
    }

    // The starts of up to -B lines of the window before offset `at` not
    // yet printed, nearest first; and whether they reach back to the
    // window's first line with room for more (lines kept from earlier
    // windows come before them).
    std::pair<std::vector<std::size_t>, bool> unprinted_before(std::size_t at) const {
        const std::string_view b = w_->bytes;
        const uint64_t from = printed_to_ == UINT64_MAX ? 0 : printed_to_;
        std::vector<std::size_t> starts;
        for (; at > 0 && starts.size() < run.mode.before;) {
            const std::size_t start = at - 1 == 0 ? 0 : b.rfind('\n', at - 2) + 1;  // npos + 1 is 0
            if (w_->base + start < from) return {std::move(starts), false};
            starts.push_back(start);
            at = start;
        }
        return {std::move(starts), at == 0 && starts.size() < run.mode.before};
    }

    // Up to -B lines before `begin` (a window offset) not yet printed: kept
    // ones from earlier windows, then this window's.
    void put_before(std::size_t begin) {
        const auto [starts, reaches_back] = unprinted_before(begin);
        if (reaches_back) {
            const uint64_t from = printed_to_ == UINT64_MAX ? 0 : printed_to_;
            const std::size_t from_tail = std::min<std::size_t>(run.mode.before - starts.size(), tail_.size());
            for (std::size_t k = tail_.size() - from_tail; k < tail_.size(); ++k) {
                if (tail_[k].offset >= from) put_kept(tail_[k]);
            }
        }
        tail_.clear();
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) put(window_line{*it, line_end(w_->bytes, *it), {}}, false);
    }

    // The window's last -B lines not printed, for a line early in the next one.
    void keep_tail() {
        const std::string_view b = w_->bytes;
        const auto [starts, reaches_back] = unprinted_before(b.size());
        if (!reaches_back) tail_.clear();
        while (tail_.size() + starts.size() > run.mode.before) tail_.pop_front();  // lines kept before stay in front
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            const std::size_t e = line_end(b, *it);
            tail_.push_back({w_->base + *it, run.options.line_numbers ? number_at(*it) : 0, std::string(b.substr(*it, e - *it))});
        }
    }

    // The number of the window's line starting at `at`, counted on from the last asked for.
    uint64_t number_at(std::size_t at) {
        counted_feeds_ += detail::count_line_feeds(w_->bytes.data() + counted_at_, at - counted_at_);
        counted_at_ = at;
        return counted_feeds_ + 1;
    }

    // Before a line at text offset `offset`: the group separator, when
    // the line does not follow the last one printed.
    void group_start(uint64_t offset) {
        if (!run.mode.context || printed_to_ == offset || !run.options.group_separator) return;
        const std::string separator = run.colors.paint(*run.options.group_separator, run.colors.separator) + "\n";
        if (printed_in_part_) {
            lines.put_bytes(separator);
            return;
        }
        lines.flush();
        run.out.note(part, ordered_output::if_preceded, separator);
    }

    // A line of the window: selected (':'), or context ('-').
    void put(const window_line& line, bool selected) {
        const uint64_t offset = w_->base + line.begin;
        const std::string_view text = w_->bytes.substr(line.begin, line.end - line.begin);
        const uint64_t number = run.options.line_numbers ? number_at(line.begin) : 0;
        group_start(offset);
        printed_to_ = w_->base + line.end + 1;
        printed_in_part_ = true;
        if (!run.mode.line_text) {
            if (selected) put_occurrences(line, number);
            return;
        }
        put_text(text, offset, number, selected, line.found);
    }

    void put_kept(const kept_line& k) {
        group_start(k.offset);
        printed_to_ = k.offset + k.bytes.size() + 1;
        printed_in_part_ = true;
        if (run.mode.line_text) put_text(k.bytes, k.offset, k.number, false, {});
    }

    void put_text(std::string_view text, uint64_t offset, uint64_t number, bool selected,
                  std::span<const detail::window_occurrence> found) {
        if (run.check_text && !valid_utf8(text)) {
            left_out_no_text();
            return;
        }
        if (run.rule) {  // a line rewritten is walked alone: no occurrence spans a line feed
            rewritten_ = replace_all(*run.built, text, *run.rule, walk_options{.threads = 1});
            text = rewritten_;
            found = {};
        }
        const char separator = selected ? ':' : '-';
        if (run.show_names) lines.put_bytes(run.name_of(run.targets[i]) + run.end_of_name(separator));
        if (run.options.line_numbers) put_number(number, run.colors.line, separator);
        if (run.options.byte_offsets) put_number(offset, run.colors.offset, separator);
        // Painted: the matches of a selected line (with -v, of a context
        // line); -x's lines looked up whole are each one match.
        if (run.colors.on && !run.rule && run.need == detail::line_need::none && selected != run.mode.invert && !text.empty()) {
            lines.put_bytes(run.colors.paint(text, run.colors.match));
        } else if (!run.colors.on || found.empty() || selected == run.mode.invert) {
            lines.put_bytes(text);
        } else {
            put_painted(text, found);
        }
        lines.put_bytes("\n");
    }

    void put_painted(std::string_view text, std::span<const detail::window_occurrence> found) {
        const std::size_t begin = static_cast<std::size_t>(text.data() - w_->bytes.data());
        std::vector<std::pair<uint64_t, uint64_t>> marks;
        for (const auto& o : found) marks.emplace_back(o.start - begin, o.end - begin);
        uint64_t at = 0;
        for (const auto& [start, end] : painted_marks(std::move(marks))) {
            lines.put_bytes(text.substr(at, start - at));
            lines.put_bytes(run.colors.paint(text.substr(start, end - start), run.colors.match));
            at = end;
        }
        lines.put_bytes(text.substr(at));
    }

    void put_number(uint64_t n, const std::string& color, char separator) {
        if (!run.colors.on) {
            lines.put_decimal(n);
            lines.put_bytes(std::string_view(&separator, 1));
            return;
        }
        lines.put_bytes(run.colors.paint(std::to_string(n), color) + run.colors.paint(std::string(1, separator), run.colors.separator));
    }

    // -o (or occurrences walked by lines): each occurrence of the line.
    void put_occurrences(const window_line& line, uint64_t number) {
        for (const detail::window_occurrence& o : line.found) {
            const std::size_t id = static_cast<std::size_t>(o.id);
            if (!run.patterns_text && !valid_utf8(run.patterns[id])) {
                left_out_no_text();
                continue;
            }
            const uint64_t start = w_->base + o.start;
            lines.put_bytes(prefix);
            if (run.options.line_numbers) put_number(number, run.colors.line, ':');
            if (!run.painted_tails.empty()) {
                lines.put_bytes(run.colors.paint(std::to_string(start), run.colors.offset));
                lines.put_bytes(run.painted_tails[id]);
            } else if (run.tails->form() == detail::line_form::json) {
                lines.put_line({}, start, ",\"end\":");
                lines.put_line({}, w_->base + o.end, run.tails->tail(o.id));
            } else {
                lines.put_line({}, start, run.tails->tail(o.id));
            }
        }
    }

    const detail::line_window* w_ = nullptr;
    std::size_t counted_at_ = 0;     // line numbers: counted up to here in the window
    uint64_t counted_feeds_ = 0;     // the line feeds before it
    uint64_t printed_to_ = UINT64_MAX;  // the text offset after the last line printed of this source (none)
    uint64_t selected_ = 0;          // lines selected in this source
    uint64_t after_left_ = 0;        // context lines still to print after the last selected one
    bool done_ = false;              // -m reached: only its context is left
    bool printed_in_part_ = false;
    std::deque<kept_line> tail_;     // the last lines of the window before, not printed
    std::string rewritten_;          // the line being put, rewritten
};

}  // namespace

std::unique_ptr<printer> lines_printer() { return std::make_unique<erased_printer<line_part>>(); }

}  // namespace acmatch::app
