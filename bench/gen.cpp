// Writes benchmark workloads, deterministically (fixed seeds, our own random
// generator): for a workload W in DIR, DIR/W.in is acmatch's input, and
// DIR/W.text and DIR/W.pat are the same text and patterns for grep -F -f.
// DIR/W.nodes holds the number of trie nodes and the size of one, for the
// memory budget.
//
//   gen WORKLOAD DIR [TEXT_BYTES [PATTERNS]]
//
// Workloads: english, random, few, many, dense, deep, dictionary; and over the text of
// few, other pattern sets for the prefilters: one, common3, words30,
// words100, rarefirst, commonfirst. TEXT_BYTES and PATTERNS
// override the default sizes (used to plot how time grows).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <acmatch/trie.hpp>
#include "words.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

using namespace bench_words;

struct workload {
    std::string text;
    std::vector<std::string> patterns;
};

// Words drawn by a Zipf law over their rank, written without spaces.
std::string zipf_text(rng64& rng, const std::vector<std::string>& words, std::size_t bytes) {
    std::vector<double> weights(words.size());
    for (std::size_t r = 0; r < words.size(); ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
    const auto cumulative = cumulate(weights);
    std::string text;
    text.reserve(bytes + 16);
    while (text.size() < bytes) text += words[std::min(pick(rng, cumulative), words.size() - 1)];
    text.resize(bytes);
    return text;
}

std::string random_letters(rng64& rng, std::size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng.below(26));
    return s;
}

// `count` words of the vocabulary that `keep` accepts, from rank 40 in
// steps of 37 (wrapping round), so that they occur but are not the commonest.
template <class predicate>
std::vector<std::string> pick_words(const std::vector<std::string>& words, std::size_t count, predicate keep) {
    std::vector<std::string> picked;
    for (std::size_t step = 0, r = 40; picked.size() < count && step < words.size() * 4; ++step, r = (r + 37) % words.size()) {
        if (keep(words[r]) && std::find(picked.begin(), picked.end(), words[r]) == picked.end()) picked.push_back(words[r]);
    }
    return picked;
}

workload make(const std::string& name, std::size_t text_bytes, std::size_t patterns) {
    rng64 rng{0x5eed0000ULL + std::hash<std::string>{}(name) % 1000};
    workload w;
    if (name == "english") {
        w.patterns = vocabulary(rng, patterns ? patterns : 20000);
        w.text = zipf_text(rng, w.patterns, text_bytes ? text_bytes : 20'000'000);
    } else if (name == "dictionary") {
        // A big word list over a short text: the build is what counts.
        w.patterns = vocabulary(rng, patterns ? patterns : 500'000);
        w.text = zipf_text(rng, w.patterns, text_bytes ? text_bytes : 1'000'000);
    } else if (name == "few") {
        const auto words = vocabulary(rng, 20000);
        w.text = zipf_text(rng, words, text_bytes ? text_bytes : 100'000'000);
        w.patterns = pick_words(words, patterns ? patterns : 10, [](const std::string& s) { return s.size() >= 5; });
    } else if (name == "one" || name == "words30" || name == "words100" || name == "common3" || name == "rarefirst" ||
               name == "commonfirst") {
        // The same text as "few" (same seed), other pattern sets.
        rng64 text_rng{0x5eed0000ULL + std::hash<std::string>{}("few") % 1000};
        const auto words = vocabulary(text_rng, 20000);
        w.text = zipf_text(text_rng, words, text_bytes ? text_bytes : 100'000'000);
        const std::size_t wanted = name == "one" ? 1 : name == "words30" ? 30 : name == "words100" ? 100 : 10;
        if (name == "common3") {
            // The three most frequent words of two or three letters.
            for (const auto& word : words) {
                if (word.size() <= 3 && w.patterns.size() < 3) w.patterns.push_back(word);
            }
        } else if (name == "rarefirst") {
            w.patterns = pick_words(words, wanted, [](const std::string& s) { return s.size() >= 5 && std::string("jqxzkv").find(s[0]) != std::string::npos; });
        } else if (name == "commonfirst") {
            w.patterns = pick_words(words, wanted, [](const std::string& s) { return s.size() >= 5 && std::string("eta").find(s[0]) != std::string::npos; });
        } else {
            w.patterns = pick_words(words, wanted, [](const std::string& s) { return s.size() >= 5; });
        }
    } else if (name == "random" || name == "many") {
        const bool many = name == "many";
        w.text = random_letters(rng, text_bytes ? text_bytes : (many ? 1'000'000 : 50'000'000));
        w.patterns.resize(patterns ? patterns : (many ? 1'000'000 : 100'000));
        for (auto& p : w.patterns) p = random_letters(rng, many ? 8 : 4 + rng.below(13));
    } else if (name == "dense") {
        w.text.assign(text_bytes ? text_bytes : 1'000'000, 'a');
        for (std::size_t n = 1; n <= (patterns ? patterns : 10); ++n) w.patterns.emplace_back(n, 'a');
    } else if (name == "deep") {
        w.text.assign(text_bytes ? text_bytes : 1'000'000, 'a');
        w.patterns.emplace_back(patterns ? patterns : 10'000'000, 'a');
    } else {
        (void)std::fprintf(stderr, "gen: unknown workload '%s'\n", name.c_str());
        std::exit(2);
    }
    return w;
}

void write_file(const std::string& path, const std::vector<const std::string*>& parts, const char* sep) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    for (const std::string* part : parts) {
        if (std::fwrite(part->data(), 1, part->size(), f) != part->size() || std::fputs(sep, f) < 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
    }
    if (std::fclose(f) != 0) std::exit(2);
}

// Nodes of the trie of `patterns`: the root, the sentinel and one per
// distinct non-empty prefix.
std::size_t count_trie_nodes(std::vector<std::string> patterns) {
    std::sort(patterns.begin(), patterns.end());
    std::size_t nodes = 2;
    const std::string* previous = nullptr;
    for (const auto& p : patterns) {
        std::size_t common = 0;
        if (previous != nullptr) {
            while (common < p.size() && common < previous->size() && p[common] == (*previous)[common]) ++common;
        }
        nodes += p.size() - common;
        previous = &p;
    }
    return nodes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: gen WORKLOAD DIR [TEXT_BYTES [PATTERNS]]\n");
        return 2;
    }
    const std::string name = argv[1], dir = argv[2];
    const std::size_t text_bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    const std::size_t patterns = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    const workload w = make(name, text_bytes, patterns);

    const std::string count = std::to_string(w.patterns.size());
    std::vector<const std::string*> input{&count, &w.text};
    std::vector<const std::string*> pattern_list;
    for (const auto& p : w.patterns) pattern_list.push_back(&p);
    input.insert(input.end(), pattern_list.begin(), pattern_list.end());
    write_file(dir + "/" + name + ".in", input, "\n");
    write_file(dir + "/" + name + ".text", {&w.text}, "\n");
    write_file(dir + "/" + name + ".pat", pattern_list, "\n");
    const std::string nodes = std::to_string(count_trie_nodes(w.patterns)) + " " + std::to_string(sizeof(trie::__trieNode));
    write_file(dir + "/" + name + ".nodes", {&nodes}, "\n");
    return 0;
}
