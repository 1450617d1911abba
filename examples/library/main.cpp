// Finds he, she, his and hers in "ushers" with the acmatch library and
// prints each occurrence as "START PATTERN"; then checks that the same
// automaton, built straight from the patterns, saved as bytes and loaded
// back, finds the same (exit status 1 if not).
#include <acmatch/direct.hpp>
#include <acmatch/match.hpp>
#include <acmatch/trie.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

int main() {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    std::string printed;
    find_all(t, "ushers", [&](std::size_t end, int32_t id) {
        const std::string& p = patterns[static_cast<std::size_t>(id)];
        printed += std::to_string(end - p.size()) + " " + p + "\n";
    });
    std::fputs(printed.c_str(), stdout);

    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    const std::string saved = save_bytes(build_direct(views));
    const compact_automaton loaded = load_bytes(saved);
    std::string again;
    loaded.for_each_match("ushers", [&](std::size_t end, int32_t id) {
        const std::string& p = patterns[static_cast<std::size_t>(id)];
        again += std::to_string(end - p.size()) + " " + p + "\n";
    });
    return again == printed ? 0 : 1;
}
