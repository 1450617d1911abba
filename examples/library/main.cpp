// Finds he, she, his and hers in "ushers" with the acmatch library and
// prints each occurrence as "START PATTERN"; then checks that the same
// automaton, built straight from the patterns, saved as bytes and loaded
// back, finds the same, and that the finished trie refuses another pattern
// (exit status 1 if not).
#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>
#include <acmatch/trie.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

int main() {
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    acmatch::trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    std::string printed;
    acmatch::find_all(t, "ushers", [&](std::size_t end, int32_t id) {
        const std::string& p = patterns[static_cast<std::size_t>(id)];
        printed += std::to_string(end - p.size()) + " " + p + "\n";
    });
    std::fputs(printed.c_str(), stdout);

    const std::string saved = acmatch::save_bytes(acmatch::build_direct(patterns));
    const acmatch::compact_automaton loaded = acmatch::load_bytes(saved);
    std::string again;
    loaded.for_each_match("ushers", [&](std::size_t end, int32_t id) {
        const std::string& p = patterns[static_cast<std::size_t>(id)];
        again += std::to_string(end - p.size()) + " " + p + "\n";
    });
    bool refused = false;
    try {
        t.insert("ush");  // the links are set: an automaton takes no more patterns
    } catch (const std::logic_error&) {
        refused = true;
    }
    return again == printed && refused ? 0 : 1;
}
