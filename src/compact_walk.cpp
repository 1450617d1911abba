// The walk itself, compiled here once: every caller's occurrences come out
// through a found_batch (compact.hpp); once more for callers that count.
#include <acmatch/detail/compact.hpp>

namespace acmatch::detail {

void compact_automaton::walk_batched(std::string_view text, std::size_t from, std::size_t to,
                                     found_batch& out) const {
    walk_words_or_not(text, from, to, out);
}

std::size_t compact_automaton::count_between(std::string_view text, std::size_t from, std::size_t to) const {
    found_count found;
    walk_words_or_not(text, from, to, found);
    return found.n;
}

}  // namespace acmatch::detail
