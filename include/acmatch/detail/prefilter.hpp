// An exact prefilter for the walk at the root.
//
// When the walk stands at the root no occurrence is in progress, so it may
// jump to the next position where some pattern could start and go on from
// the root there. A prefilter finds such positions, 64 at a time: a block is
// a start position and a 64-bit mask whose bit t is set when a pattern may
// start at start + t. It may set bits where no pattern starts (the walk then
// finds nothing there) but never leaves one clear where a pattern does.
//
// It is built from the patterns' prefixes (at most `max_prefix` bytes
// each; a pattern that is longer stands for itself by its prefix) and is one
// of three kinds:
//   - rare bytes: up to three bytes such that every prefix holds one of
//     them; a block marks the positions lying `reach` bytes before one of
//     those bytes, where `reach` is the largest offset at which a prefix
//     holds its chosen byte, so every true start is at or after a marked
//     position no later than itself. For a single prefix, a second byte
//     of it (`partner`, the rarest at another offset) must stand in its
//     place too, and a mark is exactly a start.
//   - fingerprints: the prefixes fall into up to 8 buckets; for each of the
//     first `width` positions (1 to 4) two 16-entry tables, indexed by a
//     byte's low and high nibble, give the buckets whose prefixes may hold
//     that byte there. A position is marked when the AND of those sets over
//     the next `width` bytes is not empty. Prefixes are put in buckets
//     greedily, the commonest first, each where it adds least to how often
//     its bucket passes.
//   - head hashes, for dictionaries of hundreds to tens of thousands of
//     patterns, in two steps. Every `stride`-th position is sampled: the
//     `gram` bytes there are hashed into a bitmap that holds each
//     pattern's grams at offsets 0 to stride - 1 (every pattern is at least
//     gram + stride - 1 bytes long, so an occurrence holds one of them at a
//     sampled position). For each sampled position that hits, the positions
//     up to stride - 1 before it are checked against a second bitmap, of
//     each pattern's first `head` bytes under another hash, and marked when
//     they hit too. Only true heads and collisions in both bitmaps mark.
//     The heads are those of the patterns at least `length` long; the few
//     patterns shorter than that, if any, are marked by fingerprints in the
//     same scan (width > 0), so that a handful of short words does not
//     force every position to be sampled.
// Prefixes are bytes, in lower case when folding case (the scans then take
// A-Z as a-z). Bytes no prefix holds never mark a position (for head
// hashes: a head no pattern has marks only by collision). The scan runs
// with AVX-512BW, AVX2 or portable scalar code, chosen at run time; all
// three give the same masks.
#pragma once

#include <acmatch/options.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace acmatch::detail {

enum class prefilter_kind : uint8_t { none, rare_bytes, fingerprints, head_hashes };

// Vector instruction sets the scan can use, from least to most.
enum class vector_isa : uint8_t { scalar, avx2, avx512 };

// Letter frequencies of English text, in percent ('a' to 'z'): the base of
// the byte frequencies the prefilters' choice estimates marks from.
inline constexpr double english_letter_percent[26] = {8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.15, 0.77, 4.0, 2.4,
                                                 6.7, 7.5, 1.9, 0.095, 6.0, 6.3, 9.1, 2.8, 0.98, 2.4, 0.15, 2.0, 0.074};

// The widest instruction set this CPU runs (scalar off x86-64), from cpu().
vector_isa best_isa();

class prefilter {
public:
    static constexpr std::size_t max_prefix = 16;   // bytes of a pattern it looks at
    static constexpr std::size_t max_buckets = 8;   // fingerprint buckets, one bit each
    static constexpr std::size_t max_width = 4;     // fingerprint positions
    static constexpr std::size_t max_rare = 3;      // rare bytes
    static constexpr std::size_t max_head = 8;      // bytes hashed at a position (one 64-bit load)
    static constexpr std::size_t max_stride = 4;    // head hashes: positions a sample stands for
    static constexpr std::size_t min_gram = 4;      // head hashes: shortest gram sampled

    // Candidates at `start` + t for each set bit t; mask 0 means none left.
    struct block {
        std::size_t start;
        uint64_t mask;
    };

    // No prefilter: kind() is none.
    prefilter() = default;

    // Chooses a prefilter for these pattern prefixes (each the first
    // max_prefix bytes of a pattern, or all of it): `wanted` none gives
    // none; rare_bytes or fingerprints builds that kind when it can; an
    // empty prefix (an empty pattern matches everywhere) or no prefix gives
    // none. With `automatic`, picks the kind expected to skip most, or none
    // when neither is expected to pay. With `fold_case`, it marks where a
    // pattern may start in either case (A-Z as a-z).
    static prefilter choose(const std::vector<std::string>& prefixes, bool automatic,
                            prefilter_kind wanted = prefilter_kind::none, vector_isa isa = best_isa(),
                            bool fold_case = false);

    // Head hashes over `heads`: the distinct first `length` bytes of the
    // patterns, one after another, `length` from 1 to max_head +
    // max_stride - 1 (the shortest pattern's length, at most that), in
    // lower case when folding. The bitmaps take at most `room_bytes` (at
    // least 1 KiB). With `automatic`, none when it is not expected to pay;
    // `stride` 0 picks the stride by the measured rule, 1 to max_stride
    // forces one (at most `length`). `shorter` are the patterns shorter
    // than `length` (in lower case when folding), marked by fingerprints
    // beside the hashes (at most 256 of them, none empty). With
    // `automatic`, none where more than `worthwhile` of the positions are
    // expected to be marked: a walk that steps through the table costs
    // about 1 ns a byte, one through the compact states of a wide alphabet
    // about 5 (the docs with 3,000 words: 0.57 s stepping every byte, 0.45 s
    // with 5 % of the positions marked).
    static constexpr double worthwhile_over_table = 0.125, worthwhile_over_states = 0.3;
    static prefilter hash_heads(std::string_view heads, std::size_t length, std::size_t room_bytes, bool automatic,
                                vector_isa isa = best_isa(), bool fold_case = false, std::size_t stride = 0,
                                const std::vector<std::string>& shorter = {},
                                double worthwhile = worthwhile_over_table);

    // Of two prefilters, the one expected to cost less a text byte (none
    // costs the most).
    static const prefilter& cheaper(const prefilter& a, const prefilter& b) {
        return b.expected_cost() < a.expected_cost() ? b : a;
    }

    prefilter_kind kind() const { return kind_; }
    vector_isa isa() const { return isa_; }

    // The first block at `from`, `from` + 64, ... that marks a position
    // before text.size(); {text.size(), 0} when there is none.
    block next(std::string_view text, std::size_t from) const { return scan_(*this, text, from); }

    // The fraction of positions of English-like text it is expected to mark.
    double expected_rate() const { return expected_rate_; }

    // Bytes past a position that a block reads (so that a block near the
    // end reads from a zero-padded copy).
    std::size_t reach() const { return reach_; }
    // How far before a start its mark may lie.
    std::size_t back() const { return kind_ == prefilter_kind::rare_bytes && partner_at == no_partner ? rare_at : 0; }

    // A set of byte strings of one length (1 to 8) as a bitmap of their
    // hashes: the 8 bytes at a position, read as one little-endian word,
    // start one of them (or collide with one) when holds(word). The hash
    // is two 32-bit multiplies, one a half of the word, added: the vector
    // scans compute it 8 or 16 positions at once in 32-bit lanes.
    struct hash_set {
        std::vector<uint64_t> bits;  // bit h set when some string hashes to h
        uint64_t mask = 0;           // the string's bytes of the word
        uint64_t fold = 0;           // ORed in after masking: 0x20 a byte when folding case
        uint32_t low_multiplier = 1;   // odd, for the word's low half
        uint32_t high_multiplier = 1;  // odd, for its high half (masked to 0 for strings of 4 bytes or fewer)
        uint32_t shift = 32;         // 32 - log2(bits in the bitmap)
        uint32_t hash(uint64_t word) const {
            const uint64_t x = (word & mask) | fold;
            return (static_cast<uint32_t>(x) * low_multiplier + static_cast<uint32_t>(x >> 32U) * high_multiplier) >>
                   shift;
        }
        bool holds(uint64_t word) const {
            const uint32_t h = hash(word);
            return (bits[h >> 6U] >> (h & 63U) & 1U) != 0;
        }
    };
    const hash_set& samples() const { return samples_; }  // grams at every stride-th position
    const hash_set& heads() const { return heads_; }      // heads, checked where a sample hits
    std::size_t stride() const { return stride_; }

    // Bytes the prefilter holds beside itself (the head hashes' bitmaps).
    std::size_t table_bytes() const { return (samples_.bits.size() + heads_.bits.size()) * sizeof(uint64_t); }

private:
    using scan_fn = block (*)(const prefilter&, std::string_view, std::size_t);

    // Cycles per text byte it is expected to cost (a rough model).
    double expected_cost() const;

    static prefilter make_rare(const std::vector<std::string>& prefixes, bool fold_case);
    void add_partner(const std::string& prefix, bool fold_case);
    static prefilter make_fingerprints(const std::vector<std::string>& prefixes);
    // Sets width and the fingerprint tables for these prefixes, and
    // prints_rate_.
    void fill_fingerprints(const std::vector<std::string>& prefixes);
    void set_isa(vector_isa isa);
    // Makes the scans see A-Z as a-z: the rare-byte scans OR each byte
    // with `fold` (so rare bytes are chosen among those that have its bit); the fingerprint tables take the high nibbles of A-Z
    // (4 and 5) as those of a-z (6 and 7).
    void fold_case();

    // (Fields in an order that leaves no padding.)
public:
    // Tables and bytes, read by the scans.
    alignas(16) uint8_t low[max_width][16] = {};   // bucket set by low nibble, per position
    alignas(16) uint8_t high[max_width][16] = {};  // bucket set by high nibble, per position

private:
    scan_fn scan_ = nullptr;        // the scan for kind_ and isa_
    std::size_t reach_ = 0;         // see reach()
    double expected_rate_ = 1.0;    // see expected_rate()
    hash_set samples_, heads_;      // head hashes: see samples() and heads()
    std::size_t stride_ = 1;        // head hashes: see stride()
    double sample_rate_ = 0;        // head hashes: the fraction of samples expected to hit
    double prints_rate_ = 0;        // the fraction of positions the fingerprints are expected to mark

public:
    static constexpr uint8_t no_partner = 0xFF;
    uint8_t rare[max_rare] = {};  // the rare bytes (repeats fill unused slots)
    uint8_t rare_at = 0;          // where past a mark the rare bytes are read
    uint8_t partner = 0;          // one prefix: its byte at partner_at
    uint8_t partner_at = no_partner;
    uint8_t width = 0;            // fingerprint positions in use (0: none, for head hashes)
    uint8_t fold = 0;             // ORed into each byte before the rare bytes are compared: 0x20 folds case

private:
    prefilter_kind kind_ = prefilter_kind::none;
    vector_isa isa_ = vector_isa::scalar;
};

// Follows a prefilter along one text for a walk that only moves forward.
// It reads the marks as a stream, in order, block after block, and answers
// two questions: from the root, where may the next pattern start
// (next_start); and off the root, may the walk drop what it is in the
// middle of and go back to the root (may_reset). When jumps stay short (the
// prefilter marks too many positions to pay), it pauses for `pause` bytes
// and lets the walk step.
//
// Invariant: `anchor_` is the last mark at or before the walk's position and
// `next_mark_` the first mark after it. Where the stream starts (position 0,
// and after a pause) the anchor is a stand-in mark, which only makes the
// answers more careful.
class prefilter_cursor {
public:
    // `level_ends[d]` is one past the last state of depth d (states are
    // numbered breadth first, so a state's depth is the first d whose end
    // lies past it); the automaton holds it, one entry a depth.
    prefilter_cursor(const prefilter& f, std::string_view text, std::span<const uint32_t> level_ends)
        : filter_(f), text_(text), level_ends_(level_ends),
          back_(f.back()) {}

    // The first position at or after `i` where a pattern may start
    // (text.size() when there is none).
    std::size_t next_start(std::size_t i) {
        if (i < paused_until_) return i;
        if (restart_ || next_mark_ <= i) catch_up(i);
        // A start at q is marked somewhere in [q - back, q].
        const std::size_t start = anchor_ + back_ >= i ? i : next_mark_;
        jumped_ += start - i;
        if (++queries_ == window) check_density(i);
        return start;
    }

    // Where the current pause ends (0 or a past position: none).
    std::size_t paused_until() const { return paused_until_; }

    // Whether a walk that has read byte `i` into state `s` may go back to
    // the root. Every occurrence in progress started in the last depth(s)
    // bytes; when no position there (or `back` before it) is marked, none
    // of them can complete. That is depth(s) <= i - anchor - back: s lies
    // below the end of that level.
    bool may_reset(std::size_t i, uint32_t s) {
        if (i < paused_until_) return false;
        if (restart_ || next_mark_ <= i) catch_up(i);
        const std::size_t unmarked = i - anchor_;
        if (unmarked < back_) return false;
        const std::size_t depth = unmarked - back_;
        return depth >= level_ends_.size() || s < level_ends_[depth];
    }

private:
    static constexpr std::size_t window = 256;               // queries between checks
    static constexpr std::size_t min_jumped = window * 16;  // bytes they must skip in all
    static constexpr std::size_t pause = std::size_t{64} << 10U;

    // Brings anchor_ and next_mark_ up to position `i`, restarting the
    // stream there first when it must. Kept out of line: the walks call
    // the two queries above once a step or so.
    [[gnu::noinline]] void catch_up(std::size_t i) {
        if (restart_) {
            // Starts the stream at `i`, with a stand-in mark there.
            anchor_ = i;
            block_ = filter_.next(text_, i + 1);
            next_mark_ = first_in_block(0);
            restart_ = false;
        }
        while (next_mark_ <= i) {
            anchor_ = next_mark_;
            next_mark_ = first_in_block(next_mark_ - block_.start + 1);
        }
    }

    // The first mark of the current block at or after bit `from` (a bit
    // index; 64 means none), else the first of the next blocks.
    std::size_t first_in_block(std::size_t from) {
        const uint64_t m = from >= 64 ? 0 : block_.mask & (~uint64_t{0} << from);
        if (m != 0) return block_.start + static_cast<std::size_t>(__builtin_ctzll(m));
        if (block_.mask == 0) return text_.size();  // the stream has ended
        block_ = filter_.next(text_, block_.start + 64);
        return block_.mask == 0 ? text_.size() : block_.start + static_cast<std::size_t>(__builtin_ctzll(block_.mask));
    }

    // Pauses when the last `window` jumps were too short to pay.
    [[gnu::noinline]] void check_density(std::size_t i) {
        if (jumped_ < min_jumped) {
            paused_until_ = i + pause;
            restart_ = true;
        }
        queries_ = jumped_ = 0;
    }

    const prefilter& filter_;
    std::string_view text_;
    std::span<const uint32_t> level_ends_;
    std::size_t back_;                 // how far before a start its mark may lie
    prefilter::block block_{0, 0};     // the block holding next_mark_
    std::size_t anchor_ = 0;           // the last mark at or before the walk
    std::size_t next_mark_ = 0;        // the first mark after anchor_ (text.size(): none)
    std::size_t queries_ = 0, jumped_ = 0;  // since the last check
    std::size_t paused_until_ = 0;     // no jumps or resets before this position
    bool restart_ = true;              // the stream (re)starts at the next query
};

// The scans, one per instruction set; the vector ones exist on x86-64 only.
namespace prefilter_scans {
prefilter::block scalar(const prefilter& f, std::string_view text, std::size_t from);
#if defined(__x86_64__)
prefilter::block avx2(const prefilter& f, std::string_view text, std::size_t from);
prefilter::block avx512(const prefilter& f, std::string_view text, std::size_t from);
#endif
}  // namespace prefilter_scans

}  // namespace acmatch::detail
