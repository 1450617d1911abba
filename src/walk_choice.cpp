/*
 * Decides from the state count, text size, build options and process-wide overrides whether a text
 * is walked over the trie or its compact copy.
 */
#include <acmatch/detail/walk_choice.hpp>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/cpu.hpp>
#include <acmatch/detail/forced.hpp>

namespace acmatch::detail {

walk_choice choose_walk(std::size_t states, std::size_t text_bytes, const build_options& options) {
    const bool forced_compact = detail::forced().compact;
    walk_choice choice;
    choice.fold_case = options.ascii_case_insensitive || options.unicode_case_insensitive;
    choice.unicode_fold = options.unicode_case_insensitive;
    choice.whole_words = options.whole_words;
    choice.longest = options.kind == match_kind::leftmost_longest;
    // The trie's own walk knows none of these.
    choice.compact = text_bytes >= states || forced_compact || choice.fold_case || choice.whole_words || choice.longest;
    if (!choice.compact) return choice;
    // With 1000 states, 27000 bytes qualify and 26999 do not, since the division rounds down;
    // forcing compact waives this ratio, but not the option or the fit.
    choice.table = options.table && detail::table_fits(states) && (text_bytes / 27 >= states || forced_compact);
    choice.prefilter = options.prefilter;
    return choice;
}

// One instance is shared by reference, so a write changes later choices.
forced_choices& forced() noexcept {
    static forced_choices choices;
    return choices;
}

// The override can only turn popcnt off, not grant it to a CPU without it.
bool popcnt_usable() noexcept { return cpu().popcnt && forced().popcnt; }

}  // namespace acmatch::detail
