// The rewriting's front: rules, the whole-text and file calls, and the
// objects fed a chunk at a time (rewrite.hpp); the walk is
// detail/rewrite.hpp's.
#include <acmatch/rewrite.hpp>

#include <stdexcept>
#include <utility>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/forced.hpp>
#include <acmatch/detail/rewrite.hpp>

namespace acmatch {

namespace detail {

namespace {

// A file or stream is read this much at a time into its window: on one
// thread, little, so that the window's memory stays in the caches; on
// more, enough for every core to share each window's walk (the walk cuts
// only texts of a few MiB or more).
constexpr std::size_t window_read_bytes = std::size_t{1} << 20U, shared_window_read_bytes = std::size_t{16} << 20U;

}  // namespace

void rewrite_source(const compact_automaton& a, const rewrite_rule& rule, const text_source& source,
                    rewrite_output& out, unsigned threads) {
    rewriting rewrite(a, rule, out, threads);
    const bool in_memory = source.bytes.data() != nullptr || (source.fd < 0 && source.reader == nullptr);
    if (in_memory && (source.fd < 0 || source.size < read_from_file_bytes)) {
        rewrite.step(source.bytes, 0, true);
        return;
    }
    // Each read leaves room for the windows' overlap to stay small beside it
    // (a test's forced pieces make windows of a few bytes).
    const std::size_t forced_piece = forced().piece_bytes;
    const bool shared = threads != 1 && (threads > 1 || usable_cores() > 1);
    if (shared && !source.stream && forced_piece == 0) {
        // A file on several threads: walked as one text, each thread reading
        // its own stretches, while the output's thread reads the bytes it writes.
        text_source file = text_source::file(source.fd, source.size);
        file.file_offset = source.file_offset;
        rewrite.whole_file(file);
        return;
    }
    const std::size_t block = forced_piece > 0 ? forced_piece
                                               : std::max(shared ? shared_window_read_bytes : window_read_bytes,
                                                          4 * (a.max_text_length() + 64));
    uint64_t read = 0;
    // The next block into `into`: its length, and whether the text ends with it.
    const auto read_block = [&](char* into) {
        if (source.stream) {
            const std::size_t got = read_stream(source, into, block);
            return std::pair<std::size_t, bool>(got, got == 0);
        }
        const auto got = static_cast<std::size_t>(std::min<uint64_t>(block, source.size - read));
        read_at(source.fd, source.file_offset + read, into, got);
        read += got;
        return std::pair<std::size_t, bool>(got, read == source.size);
    };
    stream_window window;
    (void)window.room(block + block / 4);  // the window's memory, once: fresh memory costs more than reading
    for (bool last = false; !last;) {
        window.keep_from(rewrite.keep());
        const auto [got, end] = read_block(window.room(block));
        window.grew(got);
        last = end;
        rewrite.step(window.bytes(), window.base(), last);
        out.window_done();
    }
}

}  // namespace detail

rewrite_rule rewrite_rule::replace_with(std::string replacement) {
    rewrite_rule r;
    r.one_ = std::move(replacement);
    return r;
}

rewrite_rule rewrite_rule::replace_by_id(std::vector<std::optional<std::string>> replacements) {
    rewrite_rule r;
    r.by_id_ = true;
    r.replacements_ = std::move(replacements);
    return r;
}

rewrite_rule rewrite_rule::mask(std::string character) {
    char32_t code = 0;
    const std::size_t n = character.empty() ? 0 : std::max<std::size_t>(detail::utf8_sequence(character, 0, code), 1);
    if (character.empty() || n != character.size()) {
        throw std::invalid_argument("acmatch: a mask must be one character, not " + std::to_string(character.size()) +
                                    " bytes that are not one");
    }
    rewrite_rule r;
    r.masks_ = true;
    r.one_ = std::move(character);
    return r;
}

void rewrite_rule::check(const automaton& a) const {
    if (by_id_ && replacements_.size() != a.pattern_count()) {
        throw std::invalid_argument("acmatch: " + std::to_string(replacements_.size()) + " replacements for " +
                                    std::to_string(a.pattern_count()) + " patterns (one a pattern, by id)");
    }
}

void rewrite(const automaton& a, std::string_view text, const rewrite_rule& rule, byte_sink& sink,
             const walk_options& options) {
    rule.check(a);
    detail::sink_output out(sink);
    detail::rewrite_source(detail::compact_of(a), rule, detail::text_source::memory(text), out, options.threads);
    out.flush();
}

void rewrite_file(const automaton& a, int fd, const rewrite_rule& rule, byte_sink& sink, const walk_options& options) {
    rule.check(a);
    detail::sink_output out(sink);
    detail::rewrite_source(detail::compact_of(a), rule, detail::text_of_file(fd), out, options.threads);
    out.flush();
}

std::string replace_all(const automaton& a, std::string_view text, const rewrite_rule& rule, const walk_options& options) {
    struct gathered final : detail::rewrite_output {
        std::string bytes;
        void text(uint64_t, std::string_view b) override { bytes.append(b); }
        void put(std::string_view b) override { bytes.append(b); }
    } out;
    rule.check(a);
    out.bytes.reserve(text.size());
    detail::rewrite_source(detail::compact_of(a), rule, detail::text_source::memory(text), out, options.threads);
    return std::move(out.bytes);
}

std::string replace_all(const automaton& a, std::string_view text, std::string_view replacement,
                        const walk_options& options) {
    return replace_all(a, text, rewrite_rule::replace_with(std::string(replacement)), options);
}

std::string mask_all(const automaton& a, std::string_view text, std::string_view character, const walk_options& options) {
    return replace_all(a, text, rewrite_rule::mask(std::string(character)), options);
}

// What a rewrite_stream holds: the automaton and rule it keeps alive, and the walk.
struct rewrite_stream::state {
    state(const automaton& a, rewrite_rule r, unsigned threads)
        : kept(a), rule(std::move(r)), rewriting(detail::compact_of(kept), rule, threads) {
        rule.check(kept);
    }
    automaton kept;
    rewrite_rule rule;
    detail::stream_rewriting rewriting;
};

struct match_stream::state {
    explicit state(const automaton& a) : kept(a), matching(detail::compact_of(kept)) {}
    automaton kept;
    detail::stream_matching matching;
};

rewrite_stream::rewrite_stream(const automaton& a, rewrite_rule rule, const walk_options& options)
    : state_(std::make_unique<state>(a, std::move(rule), options.threads)) {}
rewrite_stream::~rewrite_stream() = default;
rewrite_stream::rewrite_stream(rewrite_stream&&) noexcept = default;
rewrite_stream& rewrite_stream::operator=(rewrite_stream&&) noexcept = default;
void rewrite_stream::feed(std::string_view chunk, std::string& out) { state_->rewriting.feed(chunk, out, false); }
void rewrite_stream::close(std::string& out) { state_->rewriting.feed({}, out, true); }

match_stream::match_stream(const automaton& a) : state_(std::make_unique<state>(a)) {}
match_stream::~match_stream() = default;
match_stream::match_stream(match_stream&&) noexcept = default;
match_stream& match_stream::operator=(match_stream&&) noexcept = default;
void match_stream::feed(std::string_view chunk, std::vector<match>& found) { state_->matching.feed(chunk, found, false); }
void match_stream::close(std::vector<match>& found) { state_->matching.feed({}, found, true); }
uint64_t match_stream::fed() const { return state_->matching.fed(); }

}  // namespace acmatch
