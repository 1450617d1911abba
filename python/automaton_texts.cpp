// acmatch.Automaton's walks of a text in memory and of a column of texts
// (automaton.hpp declares them; a source file of their own, so that they
// compile beside the module's bindings and the walks of files).
#include "automaton.hpp"

namespace acmatch::python {

// Walks a text in memory, or a column of texts, with the automaton and gives back Python lists,
// arrays or counts. Each method first reads its Python arguments into views while it holds the
// GIL, then walks the bytes without it, and makes Python results once it is back. The walks run on
// byte offsets; for a text measured in characters, occurrences that cut a character are left out.
// Single texts go through gather, walk or counted, and columns through walk_texts, whose parts are
// merged into one shared result.
py::list automaton::find_all(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const {
    const text_view v(text, "text");
    const text_source source = range_in(v, start, end);
    one_text chars(*copy_, v);
    ordered_arrays found(*copy_, false, false, &chars.offsets);
    {
        const unlocked_for unlocked(source.to - source.from);
        gather(source, threads, found);
    }
    return as_list(found);
}

std::size_t automaton::count(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads) const {
    const text_view v(text, "text");
    const text_source source = range_in(v, start, end);
    // Declared after v, so it is destroyed first: the GIL is held again by the time the view of
    // the Python object goes away.
    const unlocked_for unlocked(source.to - source.from);
    // Byte offsets need no filter, so the library's own count is enough. Character offsets need
    // both ends of each occurrence looked at, hence the walk below.
    if (!v.in_chars()) return acmatch::detail::count(*copy_, source, threads_of(threads));
    std::atomic<std::size_t> total{0};
    const std::string_view utf8 = v.bytes();
    walk(source, threads, [&](std::size_t, auto&& walk_stretch) {
        std::size_t n = 0;
        walk_stretch([&](uint64_t s, uint64_t e, int32_t) {
            // Only whole characters, as find_arrays gives them.
            n += starts_char(utf8, s) && starts_char(utf8, e) ? 1 : 0;
        });
        // Each stretch adds its own sum once, so threads do not contend for the atomic at every
        // occurrence.
        total += n;
    });
    return total;
}

py::array_t<int64_t> automaton::count_per_pattern(const py::handle& text, const py::handle& start, const py::handle& end,
                                                  unsigned threads) const {
    const text_view v(text, "text");
    const text_source source = range_in(v, start, end);
    const std::string_view utf8 = v.bytes();
    const bool chars = v.in_chars();
    // Outlives the block below, because counts_array makes a Python object and so has to wait
    // until the GIL is held again.
    std::vector<uint64_t> counts;
    {
        const unlocked_for unlocked(source.to - source.from);
        counts = counted(source, threads, [&](std::size_t, uint64_t s, uint64_t e) {
            return !chars || (starts_char(utf8, s) && starts_char(utf8, e));  // whole characters, as find_arrays
        });
    }
    return counts_array(counts);
}

py::tuple automaton::find_arrays(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                                 bool ends) const {
    const py::tuple found = find_range(text, start, end, threads, ends);
    // The last two items are the resume offset and the anchor, which only callers that go on range
    // by range need. A tuple of 4 items keeps items 0 and 1.
    return found[py::slice(0, static_cast<py::ssize_t>(found.size()) - 2, 1)];
}

py::tuple automaton::find_range(const py::handle& text, const py::handle& start, const py::handle& end, unsigned threads,
                                bool ends, char_anchor anchor) const {
    const text_view v(text, "text");
    char_anchor start_at, end_at;
    const text_source source = range_in(v, start, end, anchor, &start_at, &end_at);
    one_text chars(*copy_, v);
    // Set before gather, so that characters are counted from the known start anchor and not from
    // the beginning of the text.
    chars.offsets.count_from(start_at);
    ordered_arrays found(*copy_, false, ends, &chars.offsets);
    std::size_t resume = 0;
    char_anchor next = end_at;
    {
        const unlocked_for unlocked(source.to - source.from);
        gather(source, threads, found);
        if (!v.in_chars()) {
            // Here offsets are bytes, so resume needs no conversion, and next stays at end_at.
            resume = acmatch::detail::next_range_start(*copy_, end_at.chars, found.last_end(copy_->pattern_lengths()));
        } else {
            // Where the search goes on is a byte: an occurrence dropped for
            // cutting a character still ends where it ends. Inside a
            // character, the next range starts at that character, and the
            // anchor says the byte.
            const std::string_view utf8 = v.bytes();
            const std::size_t byte = acmatch::detail::next_range_start(*copy_, end_at.byte, chars.offsets.last_byte_end());
            // Steps back to the start of a character, but never before the end of this range. With
            // end_at at byte 10 and character 8, and a next start at byte 13 inside a two-byte
            // character that begins at 12, after two one-byte ones, boundary is 12, resume is 8 +
            // 2 = 10 and next is {12, 10, 13}.
            std::size_t boundary = byte;
            while (boundary > end_at.byte && !starts_char(utf8, boundary)) --boundary;
            resume = end_at.chars + chars_in(utf8, end_at.byte, boundary);
            next = {boundary, resume, boundary != byte ? byte : SIZE_MAX};
        }
    }
    py::list arrays(found.to_numpy());
    arrays.append(resume);
    // The same triple that _find_range takes as its anchor: -1 stands for SIZE_MAX, meaning that
    // the search goes on exactly at the character's first byte.
    arrays.append(py::make_tuple(next.byte, next.chars, next.start_byte == SIZE_MAX ? -1 : static_cast<int64_t>(next.start_byte)));
    return py::tuple(arrays);
}

py::tuple automaton::find_in_texts(const py::handle& texts, unsigned threads, bool ends) const {
    const text_list list(texts);
    char_offsets chars(copy_->pattern_lengths(), list.bytes(), list.in_chars());
    ordered_arrays found(*copy_, true, ends, &chars);
    {
        const py::gil_scoped_release unlocked;
        acmatch::detail::walk_texts(
            *copy_, list.bytes(),
            [&](std::size_t i, auto&& walk_part) {
                found_buffers mine = found.take();
                // The inner ends hides the parameter: what counts is whether the result keeps end
                // offsets, not what the caller asked for.
                walk_part([&, ends = found.ends_kept()](std::size_t row, uint64_t start, uint64_t end, int32_t id) {
                    mine.rows.push_back(static_cast<int64_t>(row));
                    mine.starts.push_back(static_cast<int64_t>(start));
                    if (ends) mine.ends.push_back(static_cast<int64_t>(end));
                    mine.ids.push_back(id);
                    // Full buffers are handed over under the part's number i, and the moved-from
                    // ones are replaced at once, since the walk of this part goes on filling them.
                    if (mine.ids.size() == ordered_arrays::part_occurrences) [[unlikely]] {
                        found.put(i, std::move(mine));
                        mine = found.take();
                    }
                });
                found.done(i, std::move(mine));
            },
            threads_of(threads));
    }
    return found.to_numpy();
}

py::array_t<int64_t> automaton::count_per_pattern_in_texts(const py::handle& texts, unsigned threads) const {
    const text_list list(texts);
    const std::span<const std::string_view> bytes = list.bytes();
    const std::span<const uint8_t> chars = list.in_chars();
    std::vector<uint64_t> counts(copy_->pattern_count());
    {
        const py::gil_scoped_release unlocked;
        std::mutex lock;
        acmatch::detail::walk_texts(
            *copy_, bytes,
            [&](std::size_t, auto&& walk_part) {
                // A tally for each part lets the walk count without locking; the mutex is taken
                // once, when the part is finished and added to the shared counts.
                acmatch::detail::pattern_tally tally(counts.size());
                walk_part([&](std::size_t row, uint64_t s, uint64_t e, int32_t id) {
                    if (chars[row] == 0 || (starts_char(bytes[row], s) && starts_char(bytes[row], e))) tally.add(id);
                });
                const std::lock_guard<std::mutex> hold(lock);
                tally.give([&](int32_t id, uint64_t n) { counts[static_cast<std::size_t>(id)] += n; });
            },
            threads_of(threads));
    }
    return counts_array(counts);
}

}  // namespace acmatch::python
