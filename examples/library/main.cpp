// Finds he, she, his and hers in "ushers" with the acmatch library and
// prints each occurrence as "START PATTERN"; then checks that the same
// automaton, built straight from the patterns, saved as bytes and loaded
// back, finds the same, rewrites "ushers" (the leftmost-longest "she"
// replaced, every covered character masked), and that the finished trie
// refuses another pattern (exit status 1 if not).
#include <acmatch/automaton.hpp>
#include <acmatch/rewrite.hpp>
#include <acmatch/saved.hpp>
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
    for (const acmatch::match& m : acmatch::find_all(acmatch::automaton(t), "ushers")) {
        printed += std::to_string(m.start) + " " + patterns[static_cast<std::size_t>(m.id)] + "\n";
    }
    std::fputs(printed.c_str(), stdout);

    const std::string saved = acmatch::save_bytes(acmatch::automaton(patterns));
    const acmatch::automaton loaded = acmatch::load_bytes(saved);
    std::string again;
    acmatch::for_each_match(loaded, "ushers", [&](const acmatch::match& m) {
        again += std::to_string(m.start) + " " + patterns[static_cast<std::size_t>(m.id)] + "\n";
    });
    bool refused = false;
    try {
        t.insert("ush");  // the links are set: an automaton takes no more patterns
    } catch (const std::logic_error&) {
        refused = true;
    }
    const bool rewritten = acmatch::replace_all(loaded, "ushers", "_") == "u_rs" &&
                           acmatch::mask_all(loaded, "ushers") == "u*****";
    return again == printed && refused && rewritten ? 0 : 1;
}
