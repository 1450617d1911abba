// The walk that decides lines: each line's first occurrence, then on from
// the next line (compact.hpp: compact_automaton::lines_holding).
#include <cstring>

#include <acmatch/detail/compact.hpp>

namespace acmatch::detail {

bool compact_automaton::whole_word_at(uint32_t record, std::string_view text, std::size_t end) const {
    for (; record != none; record = outputs_[record].next) {
        for (uint32_t i = outputs_[record].ids_begin; i < outputs_[record].ids_end; ++i) {
            if (between_words(text, end - lengths_[static_cast<std::size_t>(ids_[i])], end)) return true;
        }
    }
    return false;
}

// The hot loop: one step a byte, as walk_plain and walk_filtered step; at
// the root the prefilter jumps ahead. At an occurrence the line it ends in
// is found (back to the last line feed, no further than the line where the
// walk last stood at the root by a skip) and the walk goes on from the
// next line at the root: a line feed leads every state there anyway.
template <class steps>
void compact_automaton::lines_holding_by(const steps& by, std::string_view text, std::vector<std::size_t>& starts) const {
    const char* const p = text.data();
    const std::size_t n = text.size();
    const bool filtered = filter_.kind() != prefilter_kind::none;
    std::optional<prefilter_cursor> cursor;
    if (filtered) cursor.emplace(filter_, text, level_ends_);
    std::size_t line = 0;  // a line start at or before the walk's line
    std::size_t i = 0;
    uint32_t s = 0;
    while (i < n) {
        if (filtered && s == 0 && (i = cursor->next_start(i)) >= n) break;
        s = by.next(s, p[i]);
        ++i;
        const uint32_t out = by.output(s);
        if (out != none && (!whole_words_ || whole_word_at(out, text, i))) [[unlikely]] {
            const void* feed_before = ::memrchr(p + line, '\n', i - 1 - line);
            starts.push_back(feed_before == nullptr ? line : static_cast<std::size_t>(static_cast<const char*>(feed_before) - p) + 1);
            const void* feed = std::memchr(p + i, '\n', n - i);
            if (feed == nullptr) return;
            i = line = static_cast<std::size_t>(static_cast<const char*>(feed) - p) + 1;
            s = 0;
            continue;
        }
        if (filtered && s != 0 && cursor->may_reset(i - 1, steps::number(s))) s = 0;
    }
}

void compact_automaton::lines_holding(std::string_view text, std::vector<std::size_t>& starts) const {
    if (states_.empty() || text.empty()) return;
    if (states_[0].output != none) {  // the empty pattern: in every line
        for (std::size_t at = 0; at < text.size();) {
            starts.push_back(at);
            const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
            if (feed == nullptr) break;
            at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
        }
        return;
    }
    if (!table_.empty() && letters_) {
        lines_holding_by(table_steps<letter_columns>{*this}, text, starts);
    } else if (!table_.empty()) {
        if (wide_) {
            lines_holding_by(table_steps<0>{*this}, text, starts);
        } else {
            lines_holding_by(table_steps<class_columns>{*this}, text, starts);
        }
    } else if (wide_) {
        lines_holding_by(wide_steps{*this}, text, starts);
    } else if (popcnt_) {
        lines_holding_by(state_steps<true>{*this}, text, starts);
    } else {
        lines_holding_by(state_steps<false>{*this}, text, starts);
    }
}

}  // namespace acmatch::detail
