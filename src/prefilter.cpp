#include <acmatch/detail/prefilter.hpp>

#include <acmatch/detail/cpu.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <string_view>
#include <utility>

#include "scan_loop.hpp"

namespace acmatch::detail {

namespace {

// How often each byte is expected in a text, as a fraction of its bytes:
// lower-case letters as in English words (the letters-only texts the
// program reads), and beside them what prose holds: spaces, line ends,
// punctuation, digits, capitals and UTF-8. A rough model for the choice.
double frequency(unsigned byte) {
    static const std::array<double, 256> percent = [] {
        std::array<double, 256> f{};
        f.fill(0.01);
        for (unsigned k = 0; k < 26; ++k) {
            f['a' + k] = english_letter_percent[k];
            f['A' + k] = english_letter_percent[k] * 0.04;
        }
        for (unsigned d = '0'; d <= '9'; ++d) f[d] = 0.3;
        for (unsigned b = 0x80; b < 0x100; ++b) f[b] = 0.05;
        f[' '] = 15;
        f['\n'] = 2;
        f['.'] = f[','] = 1;
        f['-'] = f['\''] = f['"'] = f['('] = f[')'] = 0.3;
        return f;
    }();
    return percent[byte] / 100.0;
}

using byte_set = std::bitset<256>;

byte_set bytes_of(const std::string& prefix) {
    byte_set set;
    for (const char c : prefix) set.set(static_cast<unsigned char>(c));
    return set;
}

// The cheapest choice of at most max_rare bytes (by summed frequency, then
// by reach) that every prefix holds. The search branches on the bytes of
// the first prefix the choice so far misses: at most max_prefix ways a
// level. Folding case, the scans OR 0x20 into each byte, so only bytes that
// have that bit (a-z among them) are compared exactly and may be chosen.
class rare_search {
public:
    rare_search(const std::vector<std::string>& prefixes, bool fold_case) : prefixes_(prefixes), fold_(fold_case) {
        sets_.reserve(prefixes.size());
        for (const auto& p : prefixes) sets_.push_back(bytes_of(p));
        branch(0.0);
    }
    const std::vector<uint8_t>& best() const { return best_; }
    double rate() const { return best_rate_; }
    std::size_t reach() const { return best_reach_; }

private:
    void branch(double rate) {
        if (rate > best_rate_) return;
        const auto missed = std::find_if(sets_.begin(), sets_.end(), [this](const byte_set& s) {
            return std::none_of(chosen_.begin(), chosen_.end(), [&s](uint8_t b) { return s.test(b); });
        });
        if (missed == sets_.end()) {
            consider(rate);
            return;
        }
        if (chosen_.size() == prefilter::max_rare) return;
        const std::string& prefix = prefixes_[static_cast<std::size_t>(missed - sets_.begin())];
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const auto b = static_cast<uint8_t>(prefix[i]);
            if (prefix.find(prefix[i]) != i || (fold_ && (b & 0x20U) == 0)) continue;  // a repeat, or not foldable
            chosen_.push_back(b);
            branch(rate + frequency(b));
            chosen_.pop_back();
        }
    }
    // The largest offset at which a prefix holds its first chosen byte.
    std::size_t reach_of(const std::vector<uint8_t>& choice) const {
        std::size_t reach = 0;
        for (const auto& p : prefixes_) {
            std::size_t at = 0;
            while (std::find(choice.begin(), choice.end(), static_cast<uint8_t>(p[at])) == choice.end()) ++at;
            reach = std::max(reach, at);
        }
        return reach;
    }
    void consider(double rate) {
        if (rate > best_rate_) return;
        const std::size_t reach = reach_of(chosen_);
        if (rate == best_rate_ && reach >= best_reach_) return;
        best_ = chosen_;
        best_rate_ = rate;
        best_reach_ = reach;
    }

    const std::vector<std::string>& prefixes_;
    bool fold_;
    std::vector<byte_set> sets_;
    std::vector<uint8_t> chosen_, best_;
    double best_rate_ = 2.0;
    std::size_t best_reach_ = 0;
};

// Rates above this are not expected to repay the scan (head hashes: over
// a walk with the table; see prefilter.hpp).
constexpr double worthwhile_rate = prefilter::worthwhile_over_table;

// A rough cost model, in cycles per text byte, to choose between the kinds:
// a rare-byte scan does one compare a byte, fingerprints two shuffles per
// position; a marked position costs a restart of the walk, and with rare
// bytes a walk over up to `reach` bytes before the rare one.
// Measured over 100 MB of the docs in memory, one core: fingerprints of 4
// positions 0.019 s with few marks (0.5 cycles a byte), a mark about 50
// cycles.
constexpr double rare_scan_cost = 0.05, fingerprint_scan_cost = 0.5, restart_cost = 50, step_cost = 2;
// A head-hash scan does a load, two multiplies and a bitmap test a sample
// (about 0.8 ns in vector lanes, 1.2 ns one at a time), and as much again,
// after a branch, for each of the `stride` positions a hit stands for.
constexpr double vector_sample_cost = 2.4, sample_cost = 3.5, head_check_cost = 10;
// Bytes side by side in words are not drawn one by one: on the letters of
// words drawn from a vocabulary, fingerprints mark 1.5 to 2 times what the
// product of frequencies says (on the docs, about what it says).
constexpr double neighbour_bytes = 1.5;
// Fingerprints are chosen automatically for this many prefixes at most.
constexpr std::size_t automatic_fingerprint_limit = 64;

}  // namespace

vector_isa best_isa() {
#if defined(__x86_64__)
    return cpu().avx512bw ? vector_isa::avx512 : cpu().avx2 ? vector_isa::avx2 : vector_isa::scalar;
#else
    return vector_isa::scalar;
#endif
}

void prefilter::set_isa(vector_isa isa) {
    isa_ = std::min(isa, best_isa());
    scan_ = &prefilter_scans::scalar;
#if defined(__x86_64__)
    if (isa_ == vector_isa::avx2) scan_ = &prefilter_scans::avx2;
    if (isa_ == vector_isa::avx512) scan_ = &prefilter_scans::avx512;
#endif
}

prefilter prefilter::make_rare(const std::vector<std::string>& prefixes, bool fold_case) {
    const rare_search search(prefixes, fold_case);
    prefilter f;
    if (search.best().empty()) return f;  // no max_rare bytes cover every prefix
    f.kind_ = prefilter_kind::rare_bytes;
    f.expected_rate_ = search.rate();
    f.reach_ = search.reach();
    f.rare_at = static_cast<uint8_t>(search.reach());
    for (std::size_t i = 0; i < max_rare; ++i) f.rare[i] = search.best()[std::min(i, search.best().size() - 1)];
    if (prefixes.size() == 1) f.add_partner(prefixes.front(), fold_case);
    return f;
}

// The rarest byte of a lone prefix at an offset other than the rare byte's
// (one with 0x20 set when folding). One word over letters: 0.00043 of the
// positions marked by fingerprints, 0.0003 by a pair, at a fifth of the
// scan's cost.
void prefilter::add_partner(const std::string& prefix, bool fold_case) {
    std::size_t best = prefix.size();
    for (std::size_t j = 0; j < prefix.size(); ++j) {
        const auto b = static_cast<unsigned char>(prefix[j]);
        if (j == rare_at || (fold_case && (b & 0x20U) == 0)) continue;
        if (best == prefix.size() || frequency(b) < frequency(static_cast<unsigned char>(prefix[best]))) best = j;
    }
    if (best == prefix.size()) return;
    partner = static_cast<uint8_t>(prefix[best]);
    partner_at = static_cast<uint8_t>(best);
    reach_ = std::max<std::size_t>(reach_, best);
    expected_rate_ *= frequency(partner) * neighbour_bytes;
}

namespace {

// A fingerprint bucket's tables, by position: the nibbles its prefixes
// have there, as 16-bit sets.
struct bucket_nibbles {
    std::array<uint16_t, prefilter::max_width> low{}, high{};
    double rate = 0;  // how often a position passes it (see bucket_rate)
};

// How often a text position passes a bucket: at each of its positions the
// bytes both of whose nibbles it holds, their frequencies summed, the sums
// multiplied.
double bucket_rate(const bucket_nibbles& b, std::size_t width) {
    double rate = 1;
    for (std::size_t k = 0; k < width; ++k) {
        double pass = 0;
        for (unsigned c = 0; c < 256; ++c) {
            if ((b.low[k] >> (c & 15U) & 1U) != 0 && (b.high[k] >> (c >> 4U) & 1U) != 0) pass += frequency(c);
        }
        rate *= pass;
    }
    return rate;
}

double window_rate(const std::string& head) {
    double rate = 1;
    for (const char c : head) rate *= frequency(static_cast<unsigned char>(c));
    return rate;
}

}  // namespace

// The heads (first `width` bytes) go into buckets greedily, the commonest
// first, each where it adds the least to how often its bucket passes: a
// common head then shares a bucket with its like instead of spoiling a
// bucket of rare ones. The tables hold the result.
void prefilter::fill_fingerprints(const std::vector<std::string>& prefixes) {
    std::size_t w = max_width;
    for (const auto& p : prefixes) w = std::min(w, p.size());
    width = static_cast<uint8_t>(w);
    std::vector<std::string> heads;
    heads.reserve(prefixes.size());
    for (const auto& p : prefixes) heads.push_back(p.substr(0, w));
    std::sort(heads.begin(), heads.end());
    heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
    std::stable_sort(heads.begin(), heads.end(),
                     [](const std::string& a, const std::string& b) { return window_rate(a) > window_rate(b); });
    std::array<bucket_nibbles, max_buckets> buckets{};
    for (const std::string& head : heads) {
        std::size_t best = 0;
        double best_growth = 2;
        bucket_nibbles best_bucket;
        for (std::size_t b = 0; b < max_buckets; ++b) {
            bucket_nibbles grown = buckets[b];
            for (std::size_t k = 0; k < w; ++k) {
                const auto c = static_cast<unsigned char>(head[k]);
                grown.low[k] = static_cast<uint16_t>(grown.low[k] | 1U << (c & 15U));
                grown.high[k] = static_cast<uint16_t>(grown.high[k] | 1U << (c >> 4U));
            }
            grown.rate = bucket_rate(grown, w);
            if (grown.rate - buckets[b].rate < best_growth) {
                best_growth = grown.rate - buckets[b].rate;
                best = b;
                best_bucket = grown;
            }
        }
        buckets[best] = best_bucket;
    }
    double rate = 0;
    for (std::size_t b = 0; b < max_buckets; ++b) {
        rate += buckets[b].rate;
        for (std::size_t k = 0; k < w; ++k) {
            for (unsigned n = 0; n < 16; ++n) {
                if ((buckets[b].low[k] >> n & 1U) != 0) low[k][n] = static_cast<uint8_t>(low[k][n] | 1U << b);
                if ((buckets[b].high[k] >> n & 1U) != 0) high[k][n] = static_cast<uint8_t>(high[k][n] | 1U << b);
            }
        }
    }
    prints_rate_ = std::min(rate * neighbour_bytes, 1.0);
}

prefilter prefilter::make_fingerprints(const std::vector<std::string>& prefixes) {
    prefilter f;
    f.kind_ = prefilter_kind::fingerprints;
    f.fill_fingerprints(prefixes);
    f.reach_ = f.width - 1U;
    f.expected_rate_ = f.prints_rate_;
    return f;
}

double prefilter::expected_cost() const {
    switch (kind_) {
        case prefilter_kind::rare_bytes:
            return rare_scan_cost * (partner_at == no_partner ? 1 : 2) +
                   expected_rate_ * (restart_cost + step_cost * static_cast<double>(back()));
        case prefilter_kind::fingerprints:
            return fingerprint_scan_cost + expected_rate_ * restart_cost;
        case prefilter_kind::head_hashes:
            return (isa_ == vector_isa::scalar || stride_ == 3 ? sample_cost : vector_sample_cost) /
                       static_cast<double>(stride_) +
                   sample_rate_ * head_check_cost +
                   (width > 0 ? fingerprint_scan_cost : 0.0) + expected_rate_ * restart_cost;
        case prefilter_kind::none:
            break;
    }
    return 1e9;
}

prefilter prefilter::choose(const std::vector<std::string>& prefixes, bool automatic, prefilter_kind wanted,
                            vector_isa isa, bool fold_case) {
    prefilter f;
    const bool usable = !prefixes.empty() && std::none_of(prefixes.begin(), prefixes.end(),
                                                          [](const std::string& p) { return p.empty(); });
    if (!usable || (!automatic && wanted == prefilter_kind::none)) return f;
    if (!automatic) {
        f = wanted == prefilter_kind::rare_bytes ? make_rare(prefixes, fold_case) : make_fingerprints(prefixes);
    } else {
        prefilter rare = make_rare(prefixes, fold_case);
        prefilter prints = prefixes.size() <= automatic_fingerprint_limit ? make_fingerprints(prefixes) : prefilter{};
        f = rare.kind_ != prefilter_kind::none && rare.expected_cost() <= prints.expected_cost() ? rare : prints;
        if (f.expected_rate_ > worthwhile_rate) f = prefilter{};
    }
    if (f.kind_ != prefilter_kind::none) f.set_isa(isa);
    if (f.kind_ != prefilter_kind::none && fold_case) f.fold_case();
    return f;
}

namespace {

// `length` bytes from `at` as the scans read them: a little-endian word.
uint64_t word_of(const char* at, std::size_t length) {
    uint64_t word = 0;
    for (std::size_t i = length; i-- > 0;) word = word << 8U | static_cast<unsigned char>(at[i]);
    return word;
}

// How often a string of `length` bytes (a word's low ones) is expected at a
// position: its bytes' frequencies multiplied, a letter counting its
// capital too when folding.
double string_rate(uint64_t word, std::size_t length, bool fold_case) {
    double rate = 1;
    for (std::size_t i = 0; i < length; ++i, word >>= 8U) {
        const auto b = static_cast<unsigned>(word & 0xFFU);
        rate *= frequency(b) + (fold_case && b >= 'a' && b <= 'z' ? frequency(b - 0x20U) : 0.0);
    }
    return rate;
}

// A set of keys in a bitmap, and how often it is expected to hold a text
// position: where a key is (`keys_rate`), or by collision (`fill`).
struct hashed_keys {
    prefilter::hash_set set;
    double keys_rate = 0;
    double fill = 0;
    double rate() const { return std::min(1.0, keys_rate + fill); }
};

// The grams of `gram` bytes at offsets 0 to `offsets` - 1 of the heads
// (`length` bytes each, one after another) in a bitmap of `bit_count`
// bits. A gram whose bit is set already counts as seen (a repeat, or
// rarely a collision) and adds nothing to the rate: no list of the grams is
// made, so a million heads cost no more than the bitmap.
hashed_keys hashed(std::string_view heads, std::size_t length, std::size_t offsets, std::size_t gram,
                   std::size_t bit_count, uint64_t multiplier, bool fold_case) {
    prefilter::hash_set set;
    set.mask = gram >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * gram)) - 1;
    set.fold = fold_case ? 0x2020202020202020U & set.mask : 0;
    set.low_multiplier = static_cast<uint32_t>(multiplier) | 1U;
    set.high_multiplier = static_cast<uint32_t>(multiplier >> 32U) | 1U;
    set.shift = 32U - static_cast<uint32_t>(std::countr_zero(bit_count));
    set.bits.assign(bit_count / 64, 0);
    double rate = 0;
    std::size_t filled = 0;
    for (std::size_t at = 0; at < heads.size(); at += length) {
        for (std::size_t o = 0; o < offsets; ++o) {
            const uint64_t key = word_of(heads.data() + at + o, gram);
            const uint64_t h = set.hash(key);
            uint64_t& word = set.bits[h >> 6U];
            const uint64_t bit = uint64_t{1} << (h & 63U);
            if ((word & bit) != 0) continue;
            word |= bit;
            ++filled;
            rate += string_rate(key, gram, fold_case);
        }
    }
    return {std::move(set), rate, static_cast<double>(filled) / static_cast<double>(bit_count)};
}

// The largest power of two no more than `bytes` holds in bits, from 512
// bytes' worth up.
std::size_t bits_within(std::size_t bytes) {
    std::size_t bits = std::size_t{1} << 12U;
    while (bits * 2 / 8 <= bytes && bits < (std::size_t{1} << 32U)) bits *= 2;  // a 32-bit hash
    return bits;
}

}  // namespace

// The stride for heads of `length` bytes: the longest that leaves grams
// long enough to be rare in prose. Over 100 MB of manual pages (one core,
// the scan alone): 2,000 words of 8+ bytes 0.10 s at stride 1, 0.066 at 2,
// 0.055 at 3, 0.057 at 4; 2,000 of 5+ 0.108 at 1, 0.092 at 2 (grams of 4);
// 50,000 of 5+ 0.144 at 1, 0.188 at 2: many short grams hit too often.
// The vector scans take strides 1, 2 and 4 (3 would not lie evenly in
// their lanes); there 2,000 words of 8+ bytes take 0.039 s at stride 4.
std::size_t automatic_stride(std::size_t length, std::size_t heads, vector_isa isa) {
    const std::size_t shortest_gram = heads <= 4096 ? 4 : 6;
    std::size_t s = 1;
    while (s < 3 && length >= shortest_gram + s) ++s;
    if (isa != vector_isa::scalar && s == 3) s = length >= shortest_gram + 3 ? 4 : 2;
    return s;
}

// Dictionary words are far commoner in prose than their bytes' frequencies
// multiplied say (2,000 words of 8+ bytes: marks at 0.2 % of the manual
// pages' positions, against 0.00003 % so estimated); 10 is about what 5-byte
// heads show, the ones that decide whether the scan pays.
constexpr double real_words = 10;

prefilter prefilter::hash_heads(std::string_view heads, std::size_t length, std::size_t room_bytes, bool automatic,
                                vector_isa isa, bool fold_case, std::size_t stride,
                                const std::vector<std::string>& shorter, double worthwhile) {
    if (heads.empty() || length == 0 || length > max_head + max_stride - 1 || heads.size() % length != 0) return {};
    if (shorter.size() > 256 || std::any_of(shorter.begin(), shorter.end(), [length](const std::string& p) {
            return p.empty() || p.size() >= length;
        })) {
        return {};
    }
    isa = std::min(isa, best_isa());
    const std::size_t count = heads.size() / length;
    const std::size_t head = std::min(length, max_head);
    if (automatic) {  // true heads alone would mark too often: no bitmaps to build
        double rate = 0;
        for (std::size_t at = 0; at < heads.size(); at += length) {
            rate += string_rate(word_of(heads.data() + at, head), head, fold_case);
        }
        if (rate * real_words > worthwhile) return {};
    }
    const std::size_t s = stride == 0 ? automatic_stride(length, count, isa) : std::min(stride, length);
    const std::size_t gram = std::min(length - s + 1, max_head);
    // The bitmaps share the room: the samples, which hold up to `stride`
    // grams a pattern, two thirds of it. Neither needs more than 64 to 128
    // bits a key (a fill under 1/64): a few long patterns in a big
    // automaton get small bitmaps.
    const std::size_t sample_bits = std::min(bits_within(room_bytes * 2 / 3), bits_within(count * s * 16));
    const std::size_t head_bits =
        std::min(bits_within(room_bytes - std::min(room_bytes, sample_bits / 8)), bits_within(count * 16));
    hashed_keys samples = hashed(heads, length, s, gram, sample_bits, 0x9E3779B97F4A7C15U, fold_case);
    hashed_keys starts = hashed(heads, length, 1, head, head_bits, 0xD6E8FEB86659FD93U, fold_case);
    prefilter f;
    f.kind_ = prefilter_kind::head_hashes;
    f.stride_ = s;
    // A block's last sample lies at or past position 63 (see scan_heads).
    f.reach_ = ((62 + s) / s) * s + max_head - 1 - 63;
    f.samples_ = std::move(samples.set);
    f.heads_ = std::move(starts.set);
    // A position is marked when the sample up to s - 1 after it hits and
    // then its head does: true heads, and collisions in both.
    f.sample_rate_ = std::min(1.0, samples.keys_rate * real_words + samples.fill);
    f.expected_rate_ = std::min(1.0, starts.keys_rate * real_words + f.sample_rate_ * starts.fill);
    if (!shorter.empty()) {
        f.fill_fingerprints(shorter);
        f.reach_ = std::max<std::size_t>(f.reach_, f.width - 1U);
        f.expected_rate_ = std::min(1.0, f.expected_rate_ + f.prints_rate_);
        if (fold_case) f.fold_case();
    }
    if (automatic && f.expected_rate_ > worthwhile) return {};
    f.set_isa(isa);
    return f;
}

void prefilter::fold_case() {
    fold = 0x20;
    for (std::size_t k = 0; k < max_width; ++k) {
        high[k][4] |= high[k][6];
        high[k][5] |= high[k][7];
    }
}

namespace {

// Bit t set where the buckets of positions t, t+1, ... (width of them) meet.
struct scalar_prints {
    explicit scalar_prints(const prefilter& f) : f(f) {}
    uint64_t operator()(const char* p) const {
        uint64_t m = 0;
        for (unsigned t = 0; t < 64; ++t) {
            uint8_t buckets = 0xff;
            for (std::size_t k = 0; k < f.width; ++k) {
                const auto b = static_cast<uint8_t>(p[t + k]);
                buckets &= static_cast<uint8_t>(f.low[k][b & 15U] & f.high[k][b >> 4U]);
            }
            m |= uint64_t{buckets != 0} << t;
        }
        return m;
    }
    const prefilter& f;
};

}  // namespace

prefilter::block prefilter_scans::scalar(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::head_hashes) {
        return f.width > 0 ? scan_heads<scalar_prints>(f, text, from) : scan_heads<no_prints>(f, text, from);
    }
    if (f.kind() == prefilter_kind::rare_bytes) {
        return scan_loop(f, text, from, [&f](const char* p) {
            uint64_t m = 0;
            const char* q = p + f.rare_at;
            for (unsigned t = 0; t < 64; ++t) {
                const auto b = static_cast<uint8_t>(static_cast<uint8_t>(q[t]) | f.fold);
                m |= uint64_t{b == f.rare[0] || b == f.rare[1] || b == f.rare[2]} << t;
            }
            if (f.partner_at != prefilter::no_partner) {
                for (unsigned t = 0; t < 64; ++t) {
                    const auto b = static_cast<uint8_t>(static_cast<uint8_t>(p[f.partner_at + t]) | f.fold);
                    if (b != f.partner) m &= ~(uint64_t{1} << t);
                }
            }
            return m;
        });
    }
    return scan_loop(f, text, from, scalar_prints(f));
}

}  // namespace acmatch::detail
