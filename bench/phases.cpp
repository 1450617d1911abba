// Micro-benchmarks of acmatch's phases: reading, insert, create_automaton,
// the direct build and loading, the match walks and writing. Run with repetitions and read the medians:
//   build/bench/bench/phases --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <acmatch/automaton.hpp>
#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>
#include "words.hpp"
#include "fd_reader.hpp"
#include "output.hpp"
#include "stream_reader.hpp"
#include "testing.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

// Draws one number from `rng` per letter, so a fixed seed and a fixed order of calls give the same
// string every time. `letters` is the size of the alphabet counted from 'a' and must not be 0,
// since it is a divisor.
std::string random_letters(std::mt19937_64& rng, std::size_t n, unsigned letters = 26) {
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % letters);
    return s;
}

// Starts a new generator with the same seed on every call, so equal arguments give equal pattern
// sets. Lengths are uniform over both bounds: 4 and 8 give 4 + rng() % 5, which is 4 to 8.
// `min_length` must not exceed `max_length`, and repeated patterns are kept.
std::vector<std::string> random_patterns(std::size_t count, std::size_t min_length, std::size_t max_length) {
    std::mt19937_64 rng(1);
    std::vector<std::string> patterns(count);
    for (auto& p : patterns) p = random_letters(rng, min_length + rng() % (max_length - min_length + 1));
    return patterns;
}

// Every insert has to come before create_automaton, because a finished trie refuses further
// patterns.
trie build(const std::vector<std::string>& patterns) {
    trie t;
    for (const auto& p : patterns) t.insert(p);
    t.create_automaton();
    return t;
}

// A file holding one 100 MB text token, shared by both readers.
const std::string& big_input_path() {
    // The lambda runs on the first call alone; later calls return the stored path, so both readers
    // see the same bytes.
    static const std::string path = [] {
        std::mt19937_64 rng(2);
        std::string p = "/tmp/acmatch-bench-read.in";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before any reader can open it.
        std::ofstream(p, std::ios::binary) << "1 " << random_letters(rng, 100'000'000) << " ab\n";
        return p;
    }();
    return path;
}

void read_reference(benchmark::State& state) {
    for (auto _ : state) {
        // Opened anew in each iteration, so that every read starts at the first byte.
        std::ifstream in(big_input_path(), std::ios::binary);
        benchmark::DoNotOptimize(read_and_build(in).text().size());
    }
    // Counts the big token only; the few bytes of the count and of the pattern around it are left
    // out of the rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100'000'000);
}
BENCHMARK(read_reference)->Unit(benchmark::kMillisecond);

void read_fast(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh descriptor puts the offset back to 0 for each iteration, and closing it in the
        // same iteration keeps descriptors from piling up.
        const int fd = ::open(big_input_path().c_str(), O_RDONLY);
        benchmark::DoNotOptimize(read_and_build_fd(fd).text().size());
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100'000'000);
}
BENCHMARK(read_fast)->Unit(benchmark::kMillisecond);

// Insert and create_automaton with the pool's slabs (argument 0) and with one
// operator new per node (argument 1), the plain build they are measured
// against; create_automaton also with the plain breadth-first pass below
// (argument 2: slabs, 3: one block per node).
node_storage storage_for(const benchmark::State& state) {
    // Parity decides: arguments 0 and 2 give slabs, 1 and 3 one block per node. The choice of pass
    // in create_automaton is separate and looks at whether the argument is below 2.
    return state.range(1) % 2 == 0 ? node_storage::pooled : node_storage::one_by_one;
}

void insert(benchmark::State& state) {
    const auto patterns = random_patterns(static_cast<std::size_t>(state.range(0)), 8, 8);
    // The storage is chosen before any trie exists and put back to pooled after the loop, so that
    // later benchmarks in the same process do not inherit it.
    test_support::set_node_storage(storage_for(state));
    for (auto _ : state) {
        // The trie lives inside the loop body, so the time covers freeing its nodes as well as
        // inserting the patterns.
        trie t;
        for (const auto& p : patterns) t.insert(p);
        benchmark::DoNotOptimize(t.root);
    }
    test_support::set_node_storage(node_storage::pooled);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(insert)->ArgsProduct({{1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The breadth-first pass as first written: one node at a time, every miss
// waited for. Kept as the baseline of trie::create_automaton.
void plain_pass(trie& t, trie::__trieNode& sentinel) {
    using node = trie::__trieNode;
    std::deque<node*> queue{t.root};
    // The sentinel stands above the root and has a child for every letter, all of them the root.
    // The climb along fail links below therefore stops there at the latest and needs no null test,
    // and a child of the root gets the root as its fail link.
    for (node*& child : sentinel.children) child = t.root;
    t.root->fail_link = &sentinel;
    while (!queue.empty()) {
        node* const u = queue.front();
        queue.pop_front();
        for (int32_t k = 0; k < 26; ++k) {
            node* const v = u->children[k];
            if (v == nullptr) continue;
            // The queue yields nodes by depth, so u's own fail link was set when u was queued, and
            // every node on the climb is shallower than v.
            node* f = u->fail_link;
            while (f->children[k] == nullptr) f = f->fail_link;
            node* const w = f->children[k];
            v->fail_link = w;
            // w is shallower than v, so its output link is already final. With "he" and "she", the
            // node of "she" falls back to that of "he", which holds a pattern and becomes the
            // output link itself; a w without patterns passes on its own link.
            v->output_link = w->pattern_ids.empty() ? w->output_link : w;
            queue.push_back(v);
        }
    }
}

void create_automaton(benchmark::State& state) {
    const auto patterns = random_patterns(static_cast<std::size_t>(state.range(0)), 8, 8);
    test_support::set_node_storage(storage_for(state));
    // Declared outside the loop because plain_pass leaves the root's fail link pointing at it, so
    // it must outlive each trie. One sentinel serves all iterations, as plain_pass refills its
    // children with the current root.
    trie::__trieNode sentinel{};
    for (auto _ : state) {
        // Inserting the patterns is set-up here, so the clock stands still until the trie is
        // complete.
        state.PauseTiming();
        trie t;
        for (const auto& p : patterns) t.insert(p);
        state.ResumeTiming();
        if (state.range(1) < 2) {
            t.create_automaton();
        } else {
            plain_pass(t, sentinel);
        }
        state.PauseTiming();
        // Replacing the trie with an empty one frees its nodes while the clock is stopped; left to
        // the end of the loop body, that work would be timed.
        t = trie();
        state.ResumeTiming();
    }
    test_support::set_node_storage(node_storage::pooled);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(create_automaton)->ArgsProduct({{200'000, 1'000'000}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

// The three walks over one text: 10 MB of random letters, patterns of 4-8
// letters; range(0) is the number of patterns.
struct walk_fixture {
    trie automaton;
    std::string text;
    // The patterns come from seed 1 and the text from seed 3, so the text stays the same whatever
    // the number of patterns.
    explicit walk_fixture(std::size_t patterns) : automaton(build(random_patterns(patterns, 4, 8))) {
        std::mt19937_64 rng(3);
        text = random_letters(rng, 10'000'000);
    }
};

// Builds the fixture once, outside the timed loop, then calls `w` with it and a visitor in each
// iteration. All walks get the same cheap visitor, and its sum goes to DoNotOptimize so that the
// compiler cannot drop the walk.
template <class walk>
void run_walk(benchmark::State& state, walk&& w) {
    const walk_fixture f(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        uint64_t sum = 0;
        w(f, [&sum](std::size_t end, int32_t id) { sum += end + static_cast<uint64_t>(id); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}

void match_pointers(benchmark::State& state) {
    run_walk(state, [](const walk_fixture& f, auto&& fn) { for_each_match(f.automaton, f.text, fn); });
}
void match_compact(benchmark::State& state) {
    // The compact copy is made inside the lambda, so each iteration times making it as well as
    // walking the text; match_table does likewise with the table switched on.
    run_walk(state, [](const walk_fixture& f, auto&& fn) {
        compact_automaton(f.automaton, build_options{.table = false}).for_each_match(f.text, fn);
    });
}
void match_table(benchmark::State& state) {
    run_walk(state, [](const walk_fixture& f, auto&& fn) {
        compact_automaton(f.automaton, build_options{.table = true}).for_each_match(f.text, fn);
    });
}
BENCHMARK(match_pointers)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(match_compact)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
// No run with 100,000 patterns here, so the three walks can be compared at 100 and 10,000 only.
BENCHMARK(match_table)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The one walk's occurrences handed over inline (the visitor the program and
// the Python module use) against in batches through the public match_sink,
// on one thread, over 10 MB of random letters: 2,000 patterns of 2 to 3
// letters (about 3 occurrences a byte) or 20,000 of 4 to 8 (few).
struct sink_fixture {
    automaton a;
    std::string text;
    explicit sink_fixture(bool dense)
        : a(dense ? random_patterns(2000, 2, 3) : random_patterns(20'000, 4, 8)) {
        std::mt19937_64 rng(3);
        text = random_letters(rng, 10'000'000);
    }
};

void sink_inline(benchmark::State& state) {
    const sink_fixture f(state.range(0) == 1);
    for (auto _ : state) {
        uint64_t sum = 0;
        // The walk hands over one callable per stretch of text, which then calls the inner visitor
        // for each occurrence. The last argument is the number of threads: with 1, the shared
        // `sum` needs no lock.
        detail::walk(compact_of(f.a), text_source::memory(f.text), [&sum](std::size_t, auto&& walk_stretch) {
            walk_stretch([&sum](uint64_t start, uint64_t, int32_t id) { sum += start + static_cast<uint64_t>(id); });
        }, 1);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
void sink_batches(benchmark::State& state) {
    const sink_fixture f(state.range(0) == 1);
    // Adds the same start and id per occurrence as sink_inline does, so the two benchmarks differ
    // in how occurrences are delivered and not in what is done with them.
    struct summing final : match_sink {
        uint64_t sum = 0;
        void take(std::span<const match> batch) override {
            for (const match& m : batch) sum += m.start + static_cast<uint64_t>(m.id);
        }
    };
    for (auto _ : state) {
        // A new sink per iteration starts its sum at 0 again.
        summing sink;
        walk(f.a, f.text, sink, walk_options{.threads = 1});
        benchmark::DoNotOptimize(sink.sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(sink_inline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(sink_batches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The prefilter scans alone over 100 MB of letters drawn with English
// frequencies, against memchr looking for a byte that is not there.
const std::string& english_letters() {
    // Generated once, on the first call, and shared by all the scans, so that their rates refer to
    // the same bytes.
    static const std::string text = [] {
        std::mt19937_64 rng(4);
        std::discrete_distribution<int> letter(std::begin(english_letter_percent), std::end(english_letter_percent));
        std::string t(100'000'000, 'a');
        for (char& c : t) c = static_cast<char>('a' + letter(rng));
        return t;
    }();
    return text;
}

void scan_memchr(benchmark::State& state) {
    // Fetched before the loop, so that generating the text on first use is not timed.
    const std::string& text = english_letters();
    for (auto _ : state) benchmark::DoNotOptimize(std::memchr(text.data(), '#', text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(scan_memchr)->Unit(benchmark::kMillisecond);

// range(0): the kind (1 rare bytes, 2 fingerprints); range(1): the
// instruction set (0 scalar, 1 AVX2, 2 AVX-512BW); range(2): how many of
// the words below.
void scan_prefilter(benchmark::State& state) {
    static const std::vector<std::string> words = {"quizzical", "oxygen", "jukebox", "ordtgbatsl", "iepordhlmi",
                                                   "econdlasn", "efebdhi", "oeagiw", "soasdo", "terelkr"};
    const std::string& text = english_letters();
    // Takes the first range(2) words, so 1 leaves "quizzical" alone and 10 takes the whole list; a
    // larger argument would run past its end.
    const std::vector<std::string> patterns(words.begin(), words.begin() + state.range(2));
    const auto kind = static_cast<prefilter_kind>(state.range(0));
    const auto isa = static_cast<vector_isa>(state.range(1));
    const prefilter f = prefilter::choose(patterns, false, kind, isa);
    // `choose` may settle on another kind or instruction set than the one asked for. Such a run is
    // skipped, since its figures would appear under the wrong label.
    if (f.kind() != kind || f.isa() != isa) {
        state.SkipWithError("not available here");
        return;
    }
    // Declared outside the loop because the counter below needs the last iteration's value; each
    // iteration starts it at 0 again.
    std::size_t marks = 0;
    for (auto _ : state) {
        marks = 0;
        // Each block covers 64 positions, one per mask bit, so the next search begins 64 past its
        // start. An empty mask means that nothing more was found and ends the scan.
        for (prefilter::block b = f.next(text, 0); b.mask != 0; b = f.next(text, b.start + 64)) {
            marks += static_cast<std::size_t>(__builtin_popcountll(b.mask));
        }
        benchmark::DoNotOptimize(marks);
    }
    // The share of text positions the prefilter lets through: 2,000,000 marks in the 100,000,000
    // bytes would show as 0.02.
    state.counters["marked"] = static_cast<double>(marks) / static_cast<double>(text.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// The two products add up instead of multiplying: three runs of kind 1 with one word and three of
// kind 2 with ten words.
BENCHMARK(scan_prefilter)
    ->ArgNames({"kind", "isa", "words"})
    ->ArgsProduct({{1}, {0, 1, 2}, {1}})
    ->ArgsProduct({{2}, {0, 1, 2}, {10}})
    ->Unit(benchmark::kMillisecond);

// The two ways to build the compact automaton, and loading it saved, over
// range(0): 0 a million random patterns of 8 letters, 1 a dictionary of
// 500,000 English-looking words. Peak memory of each: run.py --lean.
const std::vector<std::string>& build_set(int64_t which) {
    // Both sets are made on the first call, whichever is asked for, so callers fetch theirs before
    // the timed loop. They live until the program ends, which keeps the string views taken from
    // them valid.
    static const std::vector<std::string> many = random_patterns(1'000'000, 8, 8);
    static const std::vector<std::string> dictionary = [] {
        bench_words::rng64 rng{0x5eed0000ULL + 1};
        return bench_words::vocabulary(rng, 500'000);
    }();
    return which == 0 ? many : dictionary;
}

void build_through_trie(benchmark::State& state) {
    const auto& patterns = build_set(state.range(0));
    for (auto _ : state) {
        trie t;
        for (const auto& p : patterns) t.insert(p);
        t.create_automaton();
        // The time takes in the inserts, the links, this copy and the freeing of both structures
        // at the end of the body.
        const compact_automaton copy(t);
        benchmark::DoNotOptimize(copy.state_count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patterns.size()));
}
BENCHMARK(build_through_trie)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void build_straight(benchmark::State& state) {
    const auto& patterns = build_set(state.range(0));
    // The views are prepared outside the loop and only point into the static patterns, so the loop
    // times build_direct without copying any string.
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    for (auto _ : state) benchmark::DoNotOptimize(build_direct(views).state_count());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * patterns.size()));
}
BENCHMARK(build_straight)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(1): 0 copies the saved bytes, 1 reads them where they lie.
void load_saved(benchmark::State& state) {
    const auto& patterns = build_set(state.range(0));
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    // Building and saving happen once, untimed. The string sits behind a shared_ptr because the
    // in-place load takes one beside the bytes it reads.
    const auto saved = std::make_shared<const std::string>(save_bytes(build_direct(views)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            (state.range(1) == 0 ? load_bytes(*saved) : load_bytes_in_place(*saved, saved)).state_count());
    }
    // The rate refers to the size of the saved form, not to that of the patterns.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * saved->size()));
}
BENCHMARK(load_saved)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void write_lines(benchmark::State& state) {
    // The null device discards what it is given, so the time is that of formatting lines and
    // handing them over, without a disk.
    const int fd = ::open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        const line_endings endings(20000);
        line_writer out(fd, endings);
        // The ids cycle through 0 to 19,999, the range the endings were built for. The starts
        // climb from 0 to 69,999,993, so numbers of one to eight digits are formatted.
        for (uint64_t i = 0; i < 10'000'000; ++i) out.put(i * 7, static_cast<int32_t>(i % 20000));
        // Hands over what is still buffered while the iteration is being timed.
        out.flush();
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10'000'000);
}
BENCHMARK(write_lines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
