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

void walk_line_windows(const compact_automaton& a, const text_source& source, line_need need, const window_call& fn,
                       uint64_t base, uint64_t feeds_before) {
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
    // base: the text's offset of data[0]; feeds_before: the line feeds before base.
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
        if (source.line_numbers) feeds_before += count_line_feeds(data, cut);
        std::memmove(data, data + cut, have - cut);
        have -= cut;
        base += cut;
        if (source.stopped()) break;
    }
}

namespace {

// The offset just after the first line feed at or past `at` in `source`,
// or its size.
uint64_t next_line_start(const text_source& source, uint64_t at, std::vector<char>& block) {
    while (at < source.size) {
        const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), source.size - at));
        const char* bytes = source.bytes.data() + (source.fd < 0 ? at : 0);
        if (source.fd >= 0) {
            read_at(source.fd, source.file_offset + at, block.data(), n);
            bytes = block.data();
        }
        if (const void* feed = std::memchr(bytes, '\n', n); feed != nullptr) {
            return at + static_cast<uint64_t>(static_cast<const char*>(feed) - bytes) + 1;
        }
        at += n;
    }
    return source.size;
}

}  // namespace

std::vector<uint64_t> line_cuts(const text_source& source, std::size_t stretches) {
    std::vector<uint64_t> cuts{0};
    std::vector<char> block(std::size_t{64} << 10U);
    for (std::size_t k = 1; k < stretches; ++k) {
        const uint64_t at = next_line_start(source, std::max(cuts.back(), source.size / stretches * k), block);
        if (at >= source.size) break;
        if (at > cuts.back()) cuts.push_back(at);
    }
    cuts.push_back(source.size);
    return cuts;
}

text_source text_part(const text_source& source, uint64_t from, uint64_t to) {
    text_source part = source;
    part.size = part.to = to - from;
    part.from = 0;
    if (source.fd >= 0) {
        part.file_offset = source.file_offset + from;
        part.bytes = {};
    } else {
        part.bytes = source.bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return part;
}

uint64_t count_line_feeds_in(const text_source& source) {
    std::vector<char>& buffer = per_thread<std::vector<char>, line_buffer_tag>();
    if (buffer.size() < usual_piece_bytes) buffer.resize(usual_piece_bytes);
    lines::in_order bytes(source);
    uint64_t feeds = 0;
    for (std::size_t got = 0; (got = bytes.read(buffer.data(), buffer.size())) > 0;) feeds += count_line_feeds(buffer.data(), got);
    return feeds;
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
