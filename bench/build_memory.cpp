// Time and peak memory of one way to build the compact automaton, in a
// process of its own so that no other build's pages count:
//
//   build_memory trie|direct|load|in_place PATTERN_FILE
//
// reads the patterns (one per line) into one buffer, then builds through
// the trie (insert, create_automaton, the compact copy), or directly, or
// loads a saved copy (saved before the measurement starts), copying its
// arrays or reading them where they lie. Prints one
// line: the way, states, patterns, seconds, the peak resident memory above
// what the process held before the build (MiB), and that peak per state.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts the peak (VmHWM) again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fprintf(stderr, "usage: build_memory trie|direct|load|in_place PATTERN_FILE\n");
        return 2;
    }
    const std::string way = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> patterns;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = file.find('\n', at);
        if (end == std::string::npos) end = file.size();
        patterns.push_back(std::string_view(file).substr(at, end - at));
        at = end + 1;
    }
    // Saved before the measurement; "load" copies it, "in_place" reads it where it lies.
    auto saved = std::make_shared<std::string>();
    if (way == "load" || way == "in_place") *saved = save_bytes(build_direct(patterns));

    reset_peak();
    const long before = status_kb("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    std::optional<compact_automaton> a;
    if (way == "trie") {
        trie t;
        for (const auto p : patterns) t.insert(p);
        t.create_automaton();
        a.emplace(t);
    } else if (way == "direct") {
        a.emplace(build_direct(patterns));
    } else if (way == "load") {
        a.emplace(load_bytes(*saved));
    } else if (way == "in_place") {
        a.emplace(load_bytes_in_place(*saved, saved));
    } else {
        (void)std::fprintf(stderr, "build_memory: unknown way '%s'\n", way.c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = static_cast<double>(status_kb("VmHWM") - before) * 1024.0;
    (void)std::printf("%s states %zu patterns %zu seconds %.3f peak_mib %.1f bytes_per_state %.1f\n", way.c_str(),
                      a->state_count(), a->pattern_count(), seconds, peak / 1048576.0,
                      peak / static_cast<double>(a->state_count()));
    return 0;
}
