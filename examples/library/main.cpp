// Finds he, she, his and hers in "ushers" with the acmatch library and
// prints each occurrence as "START PATTERN".
#include <acmatch/match.hpp>
#include <acmatch/trie.hpp>

#include <cstdio>
#include <string>
#include <vector>

int main() {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    find_all(t, "ushers", [&](std::size_t end, int32_t id) {
        const std::string& p = patterns[static_cast<std::size_t>(id)];
        std::printf("%zu %s\n", end - p.size(), p.c_str());
    });
}
