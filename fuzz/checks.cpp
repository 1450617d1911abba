/*
 * Runs one input through the fast paths of the library and through slower reference code, and
 * describes every disagreement in a string that is empty when there is none. The reader check
 * compares the descriptor reader with the stream reader, the program check compares a whole run
 * with a naive matcher, and the load check takes the input as a saved automaton or as a list of
 * patterns. Which internal paths and thread counts are used is derived from the input's own bytes,
 * so a failing input fails the same way again. fuzz_one turns a non-empty report into an abort.
 */
#include "checks.hpp"
#include "testing.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

#include <acmatch/detail/direct.hpp>
#include <acmatch/detail/walk.hpp>
#include "fd_reader.hpp"
#include "naive.hpp"
#include "report.hpp"
#include "stream_reader.hpp"

using namespace acmatch;          // NOLINT(google-build-using-namespace)
using namespace acmatch::detail;  // NOLINT(google-build-using-namespace)
using namespace acmatch::app;     // NOLINT(google-build-using-namespace)

namespace {

// Appends instead of overwriting, so one report names all the fields that differ. Both sides must
// have the same type, and it needs nothing but ==.
template <class value>
void differ(std::string& report, const char* what, const value& fast, const value& reference) {
    if (!(fast == reference)) report += std::string(what) + " differs; ";
}

// Choices drawn from the input's bytes: always the compact copy, and one of
// the prefilters (or the automatic choice) with one of the scans.
struct drawn_choices {
    walk_options walk;                 // threads and stretches
    test_support::forced_choices forced;    // the paths forced while the input is checked
};

// Hashes the input and reads each choice from another part of the hash. For "a", h is 97: 97 % 5 =
// 2 picks rare_bytes, 97 / 4 % 3 = 0 the first instruction set, 97 / 12 % 3 = 2 turns cutting on,
// and 1 + 97 / 36 % 16 = 3 makes stretches of 3 bytes, walked on one thread.
drawn_choices options_from(std::string_view input) {
    unsigned h = 0;
    for (const char c : input) h = h * 31 + static_cast<unsigned char>(c);
    drawn_choices o;
    o.forced.compact = true;
    // A remainder of 0 leaves the prefilter to the automatic choice; 1 to 4 index the four kinds.
    if (h % 5 != 0) {
        constexpr prefilter_kind kinds[] = {prefilter_kind::none, prefilter_kind::rare_bytes,
                                            prefilter_kind::fingerprints, prefilter_kind::head_hashes};
        o.forced.prefilter = kinds[h % 5 - 1];
        o.forced.head_stride = 1 + h / 5 % prefilter::max_stride;
        o.forced.head_length = h / 20 % 12;  // longer heads: the shorter patterns by fingerprints
    }
    // From here to the piece size, each new divisor is an earlier one times the number of values
    // drawn with it (4 * 3 = 12, 12 * 3 = 36, 36 * 16 = 576, 576 * 3 = 1728, 1728 * 2 = 3456), so
    // these choices vary independently of one another.
    o.forced.isa = static_cast<vector_isa>(h / 4 % 3);
    // Two runs in three cut the text into stretches of 1 to 16 bytes, walked
    // on 1 to 3 threads.
    o.forced.stretch_bytes = h / 12 % 3 == 0 ? 0 : 1 + h / 36 % 16;
    // One run in two walks the text from the input file, 1 to 16 bytes at a time.
    o.forced.piece_bytes = h / 1728 % 2 == 0 ? 0 : 1 + h / 3456 % 16;
    o.walk.threads = 1 + h / 576 % 3;
    // One run in two walks the parts of every range of 1 to 16 bytes or
    // more in one loop; one in two counts bits without POPCNT.
    o.forced.interleave_bytes = h / 6912 % 2 == 0 ? 0 : 1 + h / 13824 % 16;
    o.forced.popcnt = h / 27648 % 2 == 0;
    return o;
}

}  // namespace

// Returns a descriptor the caller must close, or -1 if none could be made. Writing leaves the
// offset at the end, so it is moved back to 0 for the reader. Empty `bytes` give an empty file,
// which check_program uses to collect output.
int memory_file(std::string_view bytes) {
    const int fd = ::memfd_create("acmatch-check", 0);
    if (fd < 0) return -1;
    for (std::size_t at = 0; at < bytes.size();) {
        // A write may take fewer bytes than offered, so the loop carries on from where the last
        // one stopped.
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Rewinds first, because whoever wrote through this descriptor left its offset at the end.
std::string file_contents(int fd) {
    std::string out;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    for (ssize_t n = 0; (n = ::read(fd, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
    return out;
}

read_outcome read_with_reference(const std::string& input) {
    std::istringstream in(input);
    read_outcome r{read_and_build(in), ""};
    in.clear();
    // Stream buffer iterators do not skip white space, so the rest is exact to the byte.
    r.rest.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

read_outcome read_fast_from(int fd, const std::string& input, bool may_map) {
    uint64_t consumed = 0;
    read_outcome r{read_and_build_fd(fd, &consumed, may_map), ""};
    // `consumed` is where the reader says it stopped: 7 of 10 bytes leaves the last 3 as the rest.
    // A figure beyond the input makes substr throw.
    r.rest = input.substr(consumed);
    return r;
}

read_outcome read_fast_from_file(const std::string& input, bool may_map) {
    const int fd = memory_file(input);
    // The descriptor is closed before the outcome is compared, so the outcome must not depend on
    // it being open.
    read_outcome r = read_fast_from(fd, input, may_map);
    ::close(fd);
    return r;
}

// Comparing the unread rest as well catches a reader that builds the right result but takes a byte
// too many or too few.
std::string compare_reads(const read_outcome& fast, const read_outcome& reference) {
    std::string report;
    differ(report, "count", fast.run.count, reference.run.count);
    differ(report, "text", fast.run.text(), reference.run.text());
    differ(report, "patterns", fast.run.patterns, reference.run.patterns);
    differ(report, "end", fast.run.end, reference.run.end);
    differ(report, "patterns read", fast.run.patterns_read, reference.run.patterns_read);
    differ(report, "rejection", fast.run.rejection, reference.run.rejection);
    differ(report, "pattern count", fast.run.automaton.pattern_count, reference.run.automaton.pattern_count);
    differ(report, "unread rest", fast.rest, reference.rest);
    return report;
}

bool small_enough_to_check(std::string_view input) {
    // The whole input: a count may carry any number of leading zeros.
    std::istringstream in{std::string(input)};
    int count = 0;
    in >> count;
    // Limits the cost of a check: "5001" is skipped. Input without a readable count still goes
    // through, as does a count too large for an int, because both set the fail bit and the readers
    // must agree on rejecting them.
    return !in || count <= 5000;
}

std::string check_reader(std::string_view input) {
    if (!small_enough_to_check(input)) return "";
    const std::string bytes(input);
    const read_outcome reference = read_with_reference(bytes);
    std::string problems = compare_reads(read_fast_from_file(bytes), reference);
    // The second pass forbids mapping the file, so both ways of reading are held against the same
    // reference.
    const std::string chunked = compare_reads(read_fast_from_file(bytes, false), reference);
    if (!chunked.empty()) problems += "read in chunks: " + chunked;
    return problems;
}

std::string check_program(std::string_view input) {
    if (!small_enough_to_check(input)) return "";
    const int in = memory_file(input), out = memory_file("");
    std::string message;
    const drawn_choices drawn = options_from(input);
    int status = 0;
    {
        // The forced choices hold for this block alone and are gone before the reference result is
        // worked out.
        const test_support::forcing scope(drawn.forced);
        status = run_program(in, out, message, drawn.walk);
    }
    const std::string written = file_contents(out);
    ::close(in);
    ::close(out);

    const read_outcome reference = read_with_reference(std::string(input));
    std::string expected_message = error_message(reference.run);
    std::string expected_out;
    // Stays an error unless the reference accepted the input. Then the naive matcher's lines
    // decide: no lines means exit_none, at least one means exit_found.
    int expected_status = exit_error;
    if (expected_message.empty()) {
        expected_out = naive_lines(reference.run.patterns, reference.run.text());
        expected_status = expected_out.empty() ? exit_none : exit_found;
    }
    std::string report;
    differ(report, "exit status", status, expected_status);
    differ(report, "error message", message, expected_message);
    differ(report, "output", written, expected_out);
    return report;
}

namespace {

// Whatever bytes it was loaded from, an automaton walks `text` calling with
// ends inside the text, in order, and ids it holds, on one thread or split,
// and every occurrence starts inside the text too.
std::string check_walks(const compact_automaton& a, std::string_view text, const walk_options& options) {
    std::string report;
    std::size_t last = 0;
    std::size_t calls = 0;
    auto check = [&](uint64_t start, uint64_t end, int32_t id) {
        // Equal ends are allowed, since several patterns may end at the same place.
        if (end < last || end > text.size()) report = "a walk reports an end out of order or past the text; ";
        if (id < 0 || static_cast<std::size_t>(id) >= a.pattern_count()) report = "a walk reports an id it lacks; ";
        if (start > end) report = "a walk reports an occurrence that starts before the text or after its end; ";
        last = end;
        ++calls;
    };
    // The whole text in one window on one thread gives the number of calls that the split walk has
    // to match.
    detail::walk_window(a, text, 0, text.size(), check);
    const std::size_t single = calls;
    last = 0;
    calls = 0;
    std::mutex lock;
    detail::walk(a, text_source::memory(text), [&](std::size_t, auto&& walk) {
        // Held for the whole stretch, not per call: `last`, `calls` and `report` are shared
        // between threads, and the order of ends is checked within one stretch.
        const std::lock_guard<std::mutex> hold(lock);
        last = 0;  // stretches come in any order here
        walk(check);
    }, options.threads);
    if (calls != single) report += "the split walk makes another number of calls; ";
    return report;
}

std::string check_loaded(const std::string& bytes, std::string_view text) {
    const drawn_choices drawn = options_from(bytes);
    const test_support::forcing scope(drawn.forced);
    std::optional<compact_automaton> a;
    try {
        a.emplace(load_bytes(bytes));
    } catch (const std::invalid_argument& e) {
        // Refusing the bytes is a valid outcome, but only as an invalid_argument whose message
        // opens with these 16 characters, the trailing space included. Other kinds of exception
        // are not caught here.
        return std::strncmp(e.what(), "saved automaton ", 16) == 0 ? "" : "a refusal without the saved automaton's name; ";
    }
    std::string report = check_walks(*a, text, drawn.walk);
    // Loading must lose nothing: whatever was accepted has to save to the very same bytes.
    if (save_bytes(*a) != bytes) report += "saving the loaded automaton gives other bytes; ";
    if (a->pattern_lengths().size() != a->pattern_count()) report += "pattern lengths miscounted; ";
    return report;
}

std::string check_direct(std::string_view input) {
    std::vector<std::string> patterns;
    // Splits the input at newlines into at most 64 patterns. "he\nshe" gives 0 to 2 and 3 to 6,
    // then `at` is 7 and the loop ends. Because `at` may equal the size, empty input and a
    // trailing newline each yield an empty pattern.
    for (std::size_t at = 0; at <= input.size() && patterns.size() < 64;) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        patterns.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    const std::vector<std::string_view> views(patterns.begin(), patterns.end());
    std::string direct_error;
    std::string trie_error;
    std::optional<compact_automaton> direct;
    try {
        direct.emplace(build_direct(views));
    } catch (const std::exception& e) {
        direct_error = e.what();
    }
    trie t;
    // Stops at the first pattern the trie refuses, so `trie_error` holds that refusal.
    for (std::size_t i = 0; i < patterns.size() && trie_error.empty(); ++i) {
        try {
            t.insert(patterns[i]);
        } catch (const std::exception& e) {
            trie_error = e.what();
        }
    }
    // The trie takes the letters a-z only; the direct builder any bytes.
    // Where both build, they build the same bytes.
    std::string report;
    const bool trie_refused_a_byte = trie_error.find("patterns may hold only the letters a-z") != std::string::npos;
    // Unless the trie stopped at a byte outside a-z, both builders must refuse with the same
    // message or both accept.
    if (!trie_refused_a_byte) differ(report, "refusal", direct_error, trie_error);
    if (trie_refused_a_byte && !direct) {
        report += "the direct builder refused bytes it takes: " + direct_error + "; ";
    }
    if (!direct) return report;
    const std::string saved = save_bytes(*direct);
    if (trie_error.empty()) {
        t.create_automaton();
        differ(report, "saved bytes", saved, save_bytes(compact_automaton(t)));
    }
    // The patterns are lines of the input, so putting the input into the text makes sure that each
    // non-empty one occurs at least once.
    const std::string text = std::string(input) + "-abcabcabdabcd";
    std::vector<occurrence> found;
    // Walks the automaton that was saved and loaded again, so a fault in the builder, in saving or
    // in loading would show. The order of the occurrences counts too.
    load_bytes(saved).for_each_match(text, [&](std::size_t end, int32_t id) { found.emplace_back(end, id); });
    differ(report, "walk after loading", found, naive_matches(patterns, text));
    return report;
}

}  // namespace

std::string check_load(std::string_view input) {
    static constexpr char magic[8] = {'a', 'c', 'm', 'a', 't', 'c', 'h', '\0'};
    // The size is tested first so that memcmp never reads past a short input. Without the full
    // eight bytes, the closing zero included, the input is treated as a list of patterns.
    if (input.size() < sizeof magic || std::memcmp(input.data(), magic, sizeof magic) != 0) return check_direct(input);
    const std::string text = "ushers-abcdefghijklmnopqrstuvwxyz-" + std::string(input.substr(0, 512));
    std::string bytes(input);
    // The bytes are checked as they came before reseal_bytes works on them in place; the second
    // check then sees its result, and both reports are joined.
    std::string report = check_loaded(bytes, text);
    test_support::reseal_bytes(bytes);
    return report + check_loaded(bytes, text);
}

int fuzz_one(std::string (*check)(std::string_view), const uint8_t* data, std::size_t size, const char* what) {
    const std::string problem = check({reinterpret_cast<const char*>(data), size});
    if (!problem.empty()) {
        (void)std::fprintf(stderr, "%s disagrees with the reference: %s\n", what, problem.c_str());
        // Aborting is what a fuzzer records as a crash, so the report is printed first.
        std::abort();
    }
    return 0;
}
