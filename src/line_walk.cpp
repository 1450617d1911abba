#include <acmatch/detail/line_walk.hpp>

#include <acmatch/detail/mapped_buffer.hpp>
#include <acmatch/detail/per_thread.hpp>

namespace acmatch::detail {

namespace {

// What `need` asks of one window, into this thread's lists.
struct window_finds {
    std::vector<std::size_t> holding;
    std::vector<window_occurrence> found;

    void walk_window_of(const compact_automaton& a, std::string_view window, line_need need, bool ended) {
        holding.clear();
        found.clear();
        if (need == line_need::lines) {
            lines_holding_occurrences(a, window, holding);
            return;
        }
        if (need != line_need::occurrences) return;
        walk(a, text_source::memory(window), [&](std::size_t, auto&& walk_window_stretch) {
            walk_window_stretch([&](uint64_t start, uint64_t end, int32_t id) {
                if (start >= window.size() && !ended) return;  // the empty pattern's at the end: the next window's
                found.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end), id});
            });
        }, 1);
    }
};

}  // namespace

void walk_line_windows(const compact_automaton& a, const text_source& source, line_need need, const window_call& fn) {
    const std::size_t forced_piece = forced().piece_bytes;
    const std::size_t piece = source.piece > 0 ? source.piece : forced_piece > 0 ? forced_piece : usual_piece_bytes;
    // Windows of up to a piece in this thread's buffer; a line longer than
    // that moves the window into mapped memory that grows by mremap (no
    // copy, so a line costs about its length) and is let go at the end.
    std::vector<char>& usual = per_thread<std::vector<char>, line_buffer_tag>();
    if (usual.size() < piece) usual.resize(piece);
    window_finds& finds = per_thread<window_finds, window_finds_tag>();
    mapped_buffer long_line{mapped_buffer::small_pages_tag{}};  // size 0 throughout: its capacity is the window's room
    char* data = usual.data();
    std::size_t room = usual.size();
    lines::in_order bytes(source);
    uint64_t base = 0;          // the text's offset of data[0]
    uint64_t feeds_before = 0;  // line feeds before base
    std::size_t have = 0;       // bytes in data
    bool ended = false;
    while (!ended) {
        if (have == room) {  // a line longer than the window
            const bool first = long_line.capacity() == 0;
            char* const grown = long_line.room_for(2 * room);
            if (first) std::memcpy(grown, data, have);
            data = grown;
            room = long_line.capacity();
        }
        // A piece at most at a time, so that a long line's window holds
        // little past its line feed.
        const std::size_t got = bytes.read(data + have, std::min(piece, room - have));
        have += got;
        ended = got == 0;
        const std::size_t last_feed = std::string_view(data + have - got, got).rfind('\n');
        if (!ended && last_feed == std::string_view::npos) continue;
        const std::size_t cut = ended ? have : have - got + last_feed + 1;
        if (cut == 0) break;  // the text ended with its line feed: no line is left
        const std::string_view window(data, cut);
        finds.walk_window_of(a, window, need, ended);
        line_window w{window, base, feeds_before, finds.holding, finds.found};
        fn(w);
        if (source.after_window != nullptr) source.after_window();
        feeds_before += count_line_feeds(data, cut);
        std::memmove(data, data + cut, have - cut);
        have -= cut;
        base += cut;
        if (source.stopped()) break;
    }
}

void walk_lines_calling(const compact_automaton& a, const text_source& source, const occurrence_call& fn) {
    auto each_window = [&](const line_window& w) {
        lines::line_finder finder(w.bytes, w.base, w.lines_before);
        for (const window_occurrence& o : w.found) {
            fn(w.base + o.start, w.base + o.end, o.id, finder.line_of(o.start));
        }
    };
    walk_line_windows(a, source, line_need::occurrences, window_call(each_window));
}

}  // namespace acmatch::detail
