#include <acmatch/detail/line_walk.hpp>

namespace acmatch::detail {

void walk_lines_calling(const compact_automaton& a, const text_source& source, const occurrence_call& fn) {
    const std::size_t forced_piece = forced().piece_bytes;
    const std::size_t piece = source.piece > 0 ? source.piece : forced_piece > 0 ? forced_piece : usual_piece_bytes;
    thread_local std::vector<char> buffer;
    if (buffer.size() < piece) buffer.resize(piece);
    lines::in_order bytes(source);
    uint64_t base = 0;          // the text's offset of buffer[0]
    uint64_t feeds_before = 0;  // line feeds before base
    std::size_t have = 0;       // bytes in buffer
    bool ended = false;
    while (!ended) {
        if (have == buffer.size()) buffer.resize(2 * buffer.size());  // a line longer than the buffer
        const std::size_t got = bytes.read(buffer.data() + have, buffer.size() - have);
        have += got;
        ended = got == 0;
        const std::size_t last_feed = std::string_view(buffer.data(), have).rfind('\n');
        if (!ended && last_feed == std::string_view::npos) continue;
        const std::size_t cut = ended ? have : last_feed + 1;
        if (cut == 0) break;  // the text ended with its line feed: no line is left
        const std::string_view window(buffer.data(), cut);
        lines::line_finder finder(window, base, feeds_before);
        walk(a, text_source::memory(window), [&](std::size_t, auto&& walk_window_stretch) {
            walk_window_stretch([&](uint64_t start, uint64_t end, int32_t id) {
                if (start >= cut && !ended) return;  // the next window's
                fn(base + start, base + end, id, finder.line_of(static_cast<std::size_t>(start)));
            });
        }, 1);
        feeds_before = finder.lines_at_end();
        std::memmove(buffer.data(), buffer.data() + cut, have - cut);
        have -= cut;
        base += cut;
        if (source.stopped()) break;
    }
}

}  // namespace acmatch::detail
