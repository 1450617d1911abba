// English-looking words for the benchmarks, from our own fixed-seed
// generator, so that every run and every machine sees the same words.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace bench_words {

// splitmix64: small, fast and the same everywhere.
struct rng64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30U)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27U)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31U);
    }
    uint64_t below(uint64_t n) { return next() % n; }
    double unit() { return static_cast<double>(next() >> 11U) * 0x1.0p-53; }
};

// Picks from `weights` in proportion.
inline std::size_t pick(rng64& rng, const std::vector<double>& cumulative) {
    const double x = rng.unit() * cumulative.back();
    return static_cast<std::size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) - cumulative.begin());
}

inline std::vector<double> cumulate(std::vector<double> weights) {
    for (std::size_t i = 1; i < weights.size(); ++i) weights[i] += weights[i - 1];
    return weights;
}

// Distinct English-looking words: English letter frequencies and lengths.
inline std::vector<std::string> vocabulary(rng64& rng, std::size_t count) {
    const auto letters = cumulate({8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.15, 0.77, 4.0, 2.4,
                                   6.7, 7.5, 1.9, 0.1, 6.0, 6.3, 9.1, 2.8, 0.98, 2.4, 0.15, 2.0, 0.07});
    const auto lengths = cumulate({0, 0, 8, 15, 16, 14, 12, 10, 8, 6, 5, 3, 3});
    std::set<std::string> seen;
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string w(pick(rng, lengths), 'a');
        for (char& c : w) c = static_cast<char>('a' + pick(rng, letters));
        if (seen.insert(w).second) words.push_back(w);
    }
    return words;
}

}  // namespace bench_words
