// The rewriting's front: rules, the whole-text and file calls, and the
// objects fed a chunk at a time (rewrite.hpp); the walk is
// detail/rewrite.hpp's.
#include <acmatch/rewrite.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <acmatch/detail/compact.hpp>
#include <acmatch/detail/file_text.hpp>
#include <acmatch/detail/forced.hpp>
#include <acmatch/detail/in_order.hpp>
#include <acmatch/detail/per_thread.hpp>
#include <acmatch/detail/split.hpp>
#include <acmatch/detail/rewrite.hpp>
#include <acmatch/detail/streams.hpp>

namespace acmatch {

namespace detail {

namespace {

// A file or stream is read this much at a time into its window: on one
// thread, little, so that the window's memory stays in the caches; on
// more, enough for every core to share each window's walk (the walk cuts
// only texts of a few MiB or more).
constexpr std::size_t window_read_bytes = std::size_t{1} << 20U, shared_window_read_bytes = std::size_t{16} << 20U;

}  // namespace

namespace {

// Blocks rewritten side by side are this long (a test's forced stretches
// make them a few bytes).
constexpr std::size_t block_bytes = std::size_t{1} << 20U;

struct block_tag {};

// One block's rewriting, made on its own thread as if the output stood at
// its start.
struct block_result {
    struct candidate {
        uint64_t start, end;
        int32_t id;
    };
    uint64_t from = 0, to = 0;  // the starts it owns
    uint64_t covered = 0;       // the output below ends at this text offset
    bool changed = false;       // something was put in
    bool found_any = false;     // an occurrence was taken
    std::string out;            // the output from `from`
    std::vector<candidate> found;  // the best occurrence of each start, to rewrite it again
    void clear() {
        out.clear();
        found.clear();
        changed = found_any = false;
    }
};

// Blocks being made or waiting to be written, at most `free` more: a
// thread takes one before it claims a block and the writer gives it back
// once the block is out, so memory stays a few blocks however many threads
// there are (a thread that would only wait makes no buffers). stop() lets
// every thread go once something failed.
class block_tokens {
public:
    explicit block_tokens(std::size_t free) : free_(free) {}
    bool take() {
        std::unique_lock<std::mutex> hold(lock_);
        wake_.wait(hold, [this] { return free_ > 0 || stopped_; });
        if (stopped_) return false;
        --free_;
        return true;
    }
    void give() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ++free_;
        }
        wake_.notify_one();
    }
    void stop() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::size_t free_;
    bool stopped_ = false;
};

// Blocks in the making or waiting for the writer, at most: enough that
// dense ones (each walked for several times as long as it takes to write)
// keep it busy (50,000 words on 13 threads: 0.141 s with 16, 0.180 s with 8).
constexpr std::size_t most_blocks_at_once = 16;

struct block_output final : rewrite_output {
    block_result* r = nullptr;
    void text(uint64_t, std::string_view bytes) override { r->out.append(bytes); }
    void put(std::string_view bytes) override {
        r->changed = true;
        r->out.append(bytes);
    }
    void found() override { r->found_any = true; }
};

}  // namespace

void rewrite_blocks(const compact_automaton& a, const rewrite_rule& rule, const text_source& source,
                    rewrite_output& out, unsigned threads) {
    const bool in_memory = source.bytes.data() != nullptr && source.fd < 0;
    const uint64_t size = in_memory ? source.bytes.size() : source.size;
    const std::size_t lead = lead_in_of(a) + 3;  // and a character's start before a block's
    const std::size_t reach = a.max_text_length() + lead_out_of(a) + 8;
    const std::size_t forced_block = forced().stretch_bytes;
    const std::size_t block = forced_block > 0 ? forced_block : std::max(block_bytes, 4 * reach);
    const std::size_t blocks = size == 0 ? 1 : static_cast<std::size_t>((size + block - 1) / block);
    const unsigned usable = threads > 0 ? threads : usable_cores();
    const std::size_t at_once = std::min<std::size_t>(most_blocks_at_once, 2 * std::size_t{usable});
    in_order<block_result> join(at_once);
    block_tokens tokens(at_once);

    // The output's side: each block as it was made, or made again where the
    // block before ran past its start.
    std::optional<window_bytes> memory_bytes;
    std::optional<file_bytes> stored_bytes;
    if (in_memory) {
        memory_bytes.emplace(source.bytes, 0);
    } else {
        stored_bytes.emplace(source.fd, source.file_offset, size);
    }
    text_bytes& bytes = in_memory ? static_cast<text_bytes&>(*memory_bytes) : *stored_bytes;
    rewriting again(a, rule, out, 1);
    uint64_t standing = 0;  // where the output stands
    const auto write = [&](block_result& r) {
        if (standing == r.from) {
            if (r.found_any) out.found();
            if (r.changed) {
                out.put(r.out);
            } else {
                out.text(r.from, r.out);
            }
            standing = r.covered;
            return;
        }
        again.start_at(standing);
        for (const auto& c : r.found) again.take(bytes, size, c.start, c.end, c.id);
        standing = again.close_block(bytes, r.to, size);
    };
    const auto write_and_give = [&](block_result& r) {
        write(r);
        tokens.give();
    };

    // Block k walked and rewritten on this thread, then handed to the writer.
    const auto make_block = [&](std::size_t k) {
        block_result r = join.take();
        uint64_t b0 = static_cast<uint64_t>(k) * block, b1 = std::min<uint64_t>(size, b0 + block);
        const uint64_t lo = b0 - std::min<uint64_t>(b0, lead), hi = std::min<uint64_t>(size, b1 + reach);
        std::string_view view;
        if (in_memory) {
            view = source.bytes.substr(lo, hi - lo);
        } else {
            std::vector<char>& buffer = per_thread<std::vector<char>, block_tag>();
            if (buffer.size() < hi - lo) buffer.resize(hi - lo);
            read_at(source.fd, source.file_offset + lo, buffer.data(), hi - lo);
            view = {buffer.data(), hi - lo};
        }
        window_bytes mine_bytes(view, lo);
        if (rule.masks()) {  // cut at characters' starts, so that no block masks a character of the one before
            if (k > 0) b0 = character_start(mine_bytes, b0, b0 - std::min<uint64_t>(b0, 3), size);
            if (b1 < size) b1 = character_start(mine_bytes, b1, b1 - std::min<uint64_t>(b1, 3), size);
        }
        r.from = b0;
        r.to = b1;
        walk_best_of_starts(
            a, text_source::memory(view).range(b0 - lo, b1 - lo),
            [&](std::size_t, auto&& walk_part) {
                walk_part([&](uint64_t s, uint64_t e, int32_t id) { r.found.push_back({lo + s, lo + e, id}); });
            },
            1);
        block_output to_block;
        to_block.r = &r;
        rewriting mine(a, rule, to_block, 1);
        mine.start_at(b0);
        for (const auto& c : r.found) mine.take(mine_bytes, size, c.start, c.end, c.id);
        r.covered = mine.close_block(mine_bytes, b1, size);
        join.put(k, std::move(r), write_and_give);
        join.finish(k, write_and_give);
    };
    std::atomic<std::size_t> next{0};
    run_claimed(usable, [&] {
        if (!tokens.take()) return false;
        const std::size_t k = next.fetch_add(1);
        if (k >= blocks) {
            tokens.give();
            return false;
        }
        try {
            make_block(k);
        } catch (...) {
            tokens.stop();  // this block never comes: no thread waits for it
            throw;
        }
        return true;
    });
}

void rewrite_source(const compact_automaton& a, const rewrite_rule& rule, const text_source& source,
                    rewrite_output& out, unsigned threads) {
    rewriting rewrite(a, rule, out, threads);
    const bool in_memory = source.bytes.data() != nullptr || (source.fd < 0 && source.reader == nullptr);
    const bool shared = threads != 1 && (threads > 1 || usable_cores() > 1);
    // A long text on several threads: in blocks side by side.
    if (shared && !source.stream && forced().piece_bytes == 0 &&
        (source.size >= 4 * block_bytes || forced().stretch_bytes > 0)) {
        rewrite_blocks(a, rule, source, out, threads);
        return;
    }
    if (in_memory && (source.fd < 0 || source.size < read_from_file_bytes)) {
        rewrite.step(source.bytes, 0, true);
        return;
    }
    // Each read leaves room for the windows' overlap to stay small beside it
    // (a test's forced pieces make windows of a few bytes).
    const std::size_t forced_piece = forced().piece_bytes;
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
