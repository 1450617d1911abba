#include <acmatch/detail/prefilter.hpp>

#include <acmatch/detail/cpu.hpp>

#include <algorithm>
#include <array>

#include "scan_loop.hpp"

namespace acmatch::detail {

namespace {

double frequency(unsigned letter) { return english_letter_percent[letter] / 100.0; }

// The letters a prefix holds, one bit each.
uint32_t letter_set(const std::string& prefix) {
    uint32_t set = 0;
    for (const char c : prefix) set |= 1U << static_cast<unsigned>(c - 'a');
    return set;
}

// Rates above this are not expected to repay the scan.
constexpr double worthwhile_rate = 0.125;

// A rough cost model, in cycles per text byte, to choose between the kinds:
// a rare-letter scan does one compare a byte, fingerprints two shuffles per
// position; a marked position costs a restart of the walk, and with rare
// letters a walk over up to `reach` bytes before the letter.
constexpr double rare_scan_cost = 0.05, fingerprint_scan_cost = 0.15, restart_cost = 30, step_cost = 2;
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

// The cheapest set of at most three letters (by summed frequency; then by
// how far into a prefix the first of them lies) that every prefix holds.
prefilter prefilter::make_rare(const std::vector<std::string>& prefixes) {
    std::vector<uint32_t> sets;
    uint32_t any = 0;
    for (const auto& p : prefixes) any |= sets.emplace_back(letter_set(p));
    uint32_t best = 0;
    double best_rate = 2.0;
    const auto consider = [&](uint32_t choice) {
        if ((choice & any) != choice) return;
        for (const uint32_t s : sets) {
            if ((s & choice) == 0) return;
        }
        double rate = 0;
        for (unsigned k = 0; k < 26; ++k) rate += (choice >> k & 1U) != 0 ? frequency(k) : 0.0;
        if (rate < best_rate) best_rate = rate, best = choice;
    };
    for (unsigned a = 0; a < 26; ++a) {
        consider(1U << a);
        for (unsigned b = a + 1; b < 26; ++b) {
            consider(1U << a | 1U << b);
            for (unsigned c = b + 1; c < 26; ++c) consider(1U << a | 1U << b | 1U << c);
        }
    }
    prefilter f;
    if (best == 0) return f;  // no three letters cover every prefix
    f.kind_ = prefilter_kind::rare_bytes;
    f.expected_rate_ = best_rate;
    std::size_t slot = 0;
    for (unsigned k = 0; k < 26; ++k) {
        if ((best >> k & 1U) != 0) f.rare[slot++] = static_cast<uint8_t>('a' + k);
    }
    for (std::size_t i = slot; i < max_rare; ++i) f.rare[i] = f.rare[0];
    for (const auto& p : prefixes) {
        std::size_t at = 0;
        while ((best >> static_cast<unsigned>(p[at] - 'a') & 1U) == 0) ++at;
        f.reach_ = std::max(f.reach_, at);
    }
    return f;
}

// Buckets of neighbouring prefixes (in sorted order, so that alike ones
// share a bucket and its tables stay sparse).
prefilter prefilter::make_fingerprints(const std::vector<std::string>& prefixes) {
    prefilter f;
    f.kind_ = prefilter_kind::fingerprints;
    std::size_t width = max_width;
    for (const auto& p : prefixes) width = std::min(width, p.size());
    f.width = static_cast<uint8_t>(width);
    f.reach_ = width - 1;
    std::vector<std::string> heads;
    heads.reserve(prefixes.size());
    for (const auto& p : prefixes) heads.push_back(p.substr(0, width));
    std::sort(heads.begin(), heads.end());
    heads.erase(std::unique(heads.begin(), heads.end()), heads.end());
    std::array<std::array<uint32_t, max_width>, max_buckets> letters{};  // per bucket and position
    for (std::size_t h = 0; h < heads.size(); ++h) {
        const std::size_t bucket = h * max_buckets / heads.size();
        const auto bit = static_cast<uint8_t>(1U << bucket);
        for (std::size_t k = 0; k < width; ++k) {
            const auto b = static_cast<unsigned char>(heads[h][k]);
            f.low[k][b & 15U] |= bit;
            f.high[k][b >> 4U] |= bit;
            letters[bucket][k] |= 1U << (b - 'a');
        }
    }
    // A letter passes position k for a bucket when both its nibbles do.
    double rate = 0;
    for (std::size_t bucket = 0; bucket < max_buckets; ++bucket) {
        double bucket_rate = 1;
        for (std::size_t k = 0; k < width; ++k) {
            double pass = 0;
            for (unsigned c = 'a'; c <= 'z'; ++c) {
                if ((f.low[k][c & 15U] & f.high[k][c >> 4U] & (1U << bucket)) != 0) pass += frequency(c - 'a');
            }
            bucket_rate *= pass;
        }
        rate += bucket_rate;
    }
    f.expected_rate_ = std::min(rate, 1.0);
    return f;
}

double prefilter::expected_cost() const {
    switch (kind_) {
        case prefilter_kind::rare_bytes:
            return rare_scan_cost + expected_rate_ * (restart_cost + step_cost * static_cast<double>(reach_));
        case prefilter_kind::fingerprints:
            return fingerprint_scan_cost + expected_rate_ * restart_cost;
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
        f = wanted == prefilter_kind::rare_bytes ? make_rare(prefixes) : make_fingerprints(prefixes);
    } else {
        prefilter rare = make_rare(prefixes);
        prefilter prints = prefixes.size() <= automatic_fingerprint_limit ? make_fingerprints(prefixes) : prefilter{};
        f = rare.kind_ != prefilter_kind::none && rare.expected_cost() <= prints.expected_cost() ? rare : prints;
        if (f.expected_rate_ > worthwhile_rate) f = prefilter{};
    }
    if (f.kind_ != prefilter_kind::none) f.set_isa(isa);
    if (f.kind_ != prefilter_kind::none && fold_case) f.fold_case();
    return f;
}

void prefilter::fold_case() {
    fold = 0x20;
    for (std::size_t k = 0; k < max_width; ++k) {
        high[k][4] |= high[k][6];
        high[k][5] |= high[k][7];
    }
}

prefilter::block prefilter_scans::scalar(const prefilter& f, std::string_view text, std::size_t from) {
    if (f.kind() == prefilter_kind::rare_bytes) {
        return scan_loop(f, text, from, [&f](const char* p) {
            uint64_t m = 0;
            const char* q = p + f.reach();
            for (unsigned t = 0; t < 64; ++t) {
                const auto b = static_cast<uint8_t>(static_cast<uint8_t>(q[t]) | f.fold);
                m |= uint64_t{b == f.rare[0] || b == f.rare[1] || b == f.rare[2]} << t;
            }
            return m;
        });
    }
    return scan_loop(f, text, from, [&f](const char* p) {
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
    });
}

}  // namespace acmatch::detail
