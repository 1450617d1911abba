// The program's file mode (acmatch -f PATTERNS [FILE...]) end to end, over
// real files, against the naive matcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include <acmatch/detail/sanitizers.hpp>
#include "fuzz/naive.hpp"
#include "program.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of files of every kind the mode must read as they are.
class folder {
public:
    folder() : root_(temp_path("_files")) {
        fs::create_directories(root_ + "/sub/deeper");
        put("spaces.txt", "ushers and his\r\nshe said: he\thers\n");
        put("bytes.bin", std::string("he\0she\xff\xfehis\x80hers", 17));
        put("empty.txt", "");
        put("sub/b.txt", "This is HIS and Hers; she-he.");
        put("sub/a.txt", "hehehe");
        put("sub/deeper/c.txt", "shershe");
        std::mt19937 rng(5);
        std::string big(5'000'000, ' ');  // past the size walked on every core
        const char letters[] = "heris s\n";
        for (char& c : big) c = letters[rng() % 8];
        put("big.txt", big);
    }
    ~folder() { fs::remove_all(root_); }
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

private:
    std::string root_;
};

struct mode {
    naive_kind kind;
    std::vector<std::string> flags;
};

// The lines the file mode should print for `files` (paths, as given), from
// the naive matcher: FILE:START:PATTERN, or START ID with --ids.
std::string expected_lines(const std::vector<std::string>& patterns, const std::vector<std::string>& files,
                           const naive_kind& kind, bool names, bool ids, char after_name = ':') {
    std::string out;
    for (const std::string& file : files) {
        const std::string text = slurp(file);
        for (const auto& [end, id] : naive_matches(patterns, text, kind, 0, text.size())) {
            const std::string& p = patterns[static_cast<std::size_t>(id)];
            if (names) out += file + after_name;
            out += std::to_string(end - p.size()) + (ids ? " " + std::to_string(id) : ":" + p) + "\n";
        }
    }
    return out;
}

// Empty when `got` is `want`; else where they first differ, a line of each
// (outputs of megabytes make a whole diff unreadable).
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) return "";
    std::size_t at = 0, line = 1;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        if (got[at++] == '\n') ++line;
    }
    const std::size_t begin = got.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
    const auto line_at = [from](const std::string& s) { return "'" + s.substr(from, s.find('\n', from) - from) + "'"; };
    return "line " + std::to_string(line) + ": got " + line_at(got) + ", want " + line_at(want) + " (" +
           std::to_string(got.size()) + " and " + std::to_string(want.size()) + " bytes)";
}

program_result run_with(const std::vector<std::string>& arguments, const std::string& input = "") {
    run_setup setup;
    setup.arguments = arguments;
    return run_acmatch(input, feed::file, "", sink::file, setup);
}

// Every kind of match over files of spaces, CR LF, NUL and high bytes, an
// empty file and one big enough to be cut over the cores, with names and
// without, as lines of patterns and ids.
TEST(file_mode, prints_what_the_naive_matcher_finds_in_each_file_in_order) {
    const folder f;
    // CR LF lines, a last line without its end, and -e (a blank line, the
    // empty pattern, is grep_flags_give_what_grep_gives's).
    f.put("words.txt", "he\r\nshe\nhis\nhers\nhe\n S\nis hi");
    const std::vector<std::string> patterns = {"he", "she", "his", "hers", "he", " S", "is hi", "HeR"};
    const std::vector<std::string> files = {f.path("spaces.txt"), f.path("bytes.bin"), f.path("empty.txt"),
                                            f.path("big.txt"), f.path("sub/b.txt")};
    const std::vector<mode> modes = {{{}, {}},
                                     {{.fold = true}, {"-i"}},
                                     {{.whole_words = true}, {"-w"}},
                                     {{.longest = true}, {"--leftmost-longest"}},
                                     {{.fold = true, .whole_words = true, .longest = true}, {"-iw", "--leftmost-longest"}}};
    for (const mode& m : modes) {
        for (const bool ids : {false, true}) {
            for (const bool many : {true, false}) {
                // -a: bytes.bin holds a NUL, and every occurrence is wanted all the same.
                std::vector<std::string> arguments = {"-a", "-f", f.path("words.txt"), "-e", "HeR"};
                arguments.insert(arguments.end(), m.flags.begin(), m.flags.end());
                if (ids) arguments.emplace_back("--ids");
                const std::vector<std::string> given = many ? files : std::vector<std::string>{files[0]};
                arguments.insert(arguments.end(), given.begin(), given.end());
                const program_result r = run_with(arguments);
                std::string shown;
                for (const auto& a : arguments) shown += " " + a;
                const std::string want = expected_lines(patterns, given, m.kind, many, ids);
                ASSERT_EQ(first_difference(r.out, want), "") << shown;
                EXPECT_EQ(r.status, want.empty() ? 1 : 0) << shown;
                EXPECT_EQ(r.err, "") << shown;
            }
        }
    }
}

// Hundreds of small files are spread over the cores: the lines still come
// file by file, in the order given, as one file at a time gives them.
// Regression: a file past the first stretch's size (16 KiB) is walked in
// two stretches, and its second one's lines went to the next file's place,
// so that file's lines were lost.
TEST(file_mode, many_small_files_come_out_in_the_order_given) {
    const folder f;
    std::mt19937 rng(11);
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i) {
        std::string text(i % 7 == 0 ? 16'000 + rng() % 40'000 : rng() % 300, ' ');
        for (char& c : text) c = "abcab \n"[rng() % 7];
        const std::string name = "small" + std::to_string(i);
        f.put(name, text);
        files.push_back(f.path(name));
        if (i % 100 == 0) files.push_back(f.path("big.txt"));
    }
    const std::vector<std::string> patterns = {"ab", "abc", "ca", "b"};
    std::vector<std::string> arguments = {"-e", "ab", "-e", "abc", "-e", "ca", "-e", "b", "--ids"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const program_result r = run_with(arguments);
    EXPECT_EQ(first_difference(r.out, expected_lines(patterns, files, {}, true, true)), "");
    EXPECT_EQ(r.status, 0);
}

// -c, -l, -Z, -r, standard input, and files that cannot be read: each is
// reported on its own line and the run goes on, ending with status 2.
TEST(file_mode, counts_lists_names_and_reports_what_it_cannot_read) {
    const folder f;
    f.put("words.txt", "he\nshe\n");
    const std::string words = f.path("words.txt");
    const std::string a = f.path("sub/a.txt"), b = f.path("sub/b.txt"), c = f.path("sub/deeper/c.txt");
    const std::string missing = f.path("missing.txt"), sub = f.path("sub");
    struct row {
        std::vector<std::string> arguments;
        std::string input, out;
        int status;
        std::string err;
    };
    const std::string z(1, '\0');
    const std::vector<row> rows = {
        {{"-c", "-f", words, a, f.path("empty.txt")}, "", a + ":3\n" + f.path("empty.txt") + ":0\n", 0, ""},
        {{"-c", "-f", words, a}, "", "3\n", 0, ""},
        {{"-l", "-f", words, a, f.path("empty.txt"), c}, "", a + "\n" + c + "\n", 0, ""},
        {{"-lZ", "-f", words, a, c}, "", a + z + c + z, 0, ""},
        {{"-Z", "--ids", "-f", words, a, c}, "", a + z + "0 0\n" + a + z + "2 0\n" + a + z + "4 0\n" + c + z +
                                                      "0 1\n" + c + z + "1 0\n" + c + z + "4 1\n" + c + z + "5 0\n",
         0, ""},
        // -r: entries in name order, deeper folders where their names fall.
        {{"-r", "-c", "-f", words, sub}, "", a + ":3\n" + b + ":3\n" + c + ":4\n", 0, ""},
        {{"-f", words, sub, a}, "", a + ":0:he\n" + a + ":2:he\n" + a + ":4:he\n", 2,
         "acmatch: " + sub + ": is a directory\n"},
        {{"-c", "-f", words, missing, a}, "", a + ":3\n", 2, "acmatch: " + missing + ": no such file or directory\n"},
        {{"-f", missing, a}, "", "", 2, "acmatch: patterns file " + missing + ": no such file or directory\n"},
        {{"-f", sub, a}, "", "", 2, "acmatch: patterns file " + sub + ": is a directory\n"},
        // As grep's -e, a line feed separates patterns.
        {{"-c", "-e", "she\nhe", a}, "", "3\n", 0, ""},
        {{"-c", "-e", "xyz\nshe", c}, "", "2\n", 0, ""},
        // --json with -c and -l: an object a file.
        {{"--json", "-c", "-f", words, a, c}, "",
         "{\"file\":\"" + a + "\",\"count\":3}\n{\"file\":\"" + c + "\",\"count\":4}\n", 0, ""},
        {{"--json", "-l", "-f", words, f.path("empty.txt"), c}, "", "{\"file\":\"" + c + "\"}\n", 0, ""},
        // Options that would each want another line are refused, not dropped.
        {{"-l", "-c", "-f", words, a}, "", "", 2,
         "acmatch: -c (a count per file) and -l (the names of files with an occurrence) cannot go together; see "
         "acmatch --help\n"},
        {{"--json", "--ids", "-f", words, a}, "", "", 2,
         "acmatch: --json (whose lines hold the id and the pattern) and --ids cannot go together; see acmatch "
         "--help\n"},
        // Standard input: no file, or "-" among them.
        {{"-e", "he"}, "the hen", "1:he\n4:he\n", 0, ""},
        {{"-c", "-e", "he", "-", a}, "the hen", "(standard input):2\n" + a + ":3\n", 0, ""},
        {{"-e", "xyz", a}, "", "", 1, ""},
        {{"-f", f.path("empty.txt"), a}, "", "", 1, ""},
        {{"-f"}, "", "", 2, "acmatch: option -f needs a FILE\n"},
        {{"-Q", "-e", "he"}, "", "", 2, "acmatch: unknown option 'Q'; see acmatch --help\n"},
        {{"--frobnicate"}, "", "", 2, "acmatch: unknown option '--frobnicate'; see acmatch --help\n"},
        {{"-n"}, "", "", 2, "acmatch: no patterns: give PATTERNS, -e PATTERN or -f FILE (with no arguments, acmatch "
                            "reads the count, the text and the patterns from standard input)\n"},
        // As grep: with neither -e nor -f, the first operand is the patterns.
        {{"he", a}, "", "0:he\n2:he\n4:he\n", 0, ""},
    };
    for (const row& r : rows) {
        std::string shown;
        for (const auto& x : r.arguments) shown += " " + x;
        const program_result got = run_with(r.arguments, r.input);
        EXPECT_EQ(got.out, r.out) << shown;
        EXPECT_EQ(got.status, r.status) << shown;
        EXPECT_EQ(got.err, r.err) << shown;
    }
    // A file big enough to be cut over the cores is counted whole.
    // Regression: each of its stretches kept its count to itself, and -c said 0.
    const std::string big = f.path("big.txt");
    const std::size_t in_big = naive_matches({"he", "she"}, slurp(big), {}, 0, slurp(big).size()).size();
    EXPECT_EQ(run_with({"-c", "-f", words, a, big}).out, a + ":3\n" + big + ":" + std::to_string(in_big) + "\n");
    EXPECT_EQ(run_with({"-l", "-f", words, big, a}).out, big + "\n" + a + "\n");
}

// A file that is standard output's is not read (its own lines would be
// read back without end), named or found with -r; the rest are.
TEST(file_mode, skips_the_file_it_writes_to) {
    const folder f;
    const std::string out = f.path("sub/out.txt"), a = f.path("sub/a.txt");
    f.put("sub/out.txt", "");
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-e", "he", a, out},
                                                      std::vector<std::string>{"-r", "-e", "he", f.path("sub")}}) {
        run_setup setup;
        setup.arguments = arguments;
        const program_result r = run_acmatch("", feed::file, out, sink::file, setup);
        EXPECT_EQ(r.status, 2) << arguments[0];
        EXPECT_EQ(r.err, "acmatch: " + out + ": input file is also the output\n") << arguments[0];
        EXPECT_EQ(slurp(out).substr(0, a.size() + 6), a + ":0:he\n") << arguments[0];
    }
}

// --json: one object a line; names and patterns as JSON strings, valid UTF-8
// as it stands and any other byte as \udcXX (checked by hand).
TEST(file_mode, json_lines_escape_what_json_cannot_hold) {
    const folder f;
    f.put("odd \"name\"\\.txt", std::string("caf\xc3\xa9 \x01q\xff!", 10));
    const program_result r =
        run_with({"--json", "-e", "caf\xc3\xa9", "-e", std::string("\x01q\xff", 3), f.path("odd \"name\"\\.txt")});
    const std::string file = "\"" + f.path("odd \\\"name\\\"\\\\.txt") + "\"";
    EXPECT_EQ(r.out, "{\"file\":" + file + ",\"start\":0,\"end\":5,\"id\":0,\"pattern\":\"caf\xc3\xa9\"}\n" +
                         "{\"file\":" + file + ",\"start\":6,\"end\":9,\"id\":1,\"pattern\":\"\\u0001q\\udcff\"}\n");
    EXPECT_EQ(r.status, 0);
}

// A file that fails in the middle of the list (standard input that is a
// directory, here) is reported, and every other file's lines still come,
// in order, even past the output's memory limit (64 MiB waiting).
// Regression: the file's parts were not counted when its walk failed, so
// the next file's lines went to numbers already written (lost), and past
// the limit every thread waited forever.
TEST(file_mode, a_file_that_fails_keeps_every_other_files_lines) {
    const folder f;
    const std::vector<std::string> patterns = {"a", "aa", "aaa", "aaaa"};
    f.put("d", std::string(1'800'000, 'a'));
    f.put("b", "xaay");
    for (const std::string& name : {std::string("b"), std::string("d")}) {
        run_setup setup;
        setup.arguments = {"--ids", "-e", "a", "-e", "aa", "-e", "aaa", "-e", "aaaa", "-", name};
        setup.directory = f.path("");
        setup.time_limit = 120;
        const program_result r = run_acmatch("", feed::directory, "", sink::file, setup);
        std::string want;
        for (const std::string& line : {expected_lines(patterns, {f.path(name)}, {}, false, true)}) {
            for (std::size_t at = 0; at < line.size();) {
                const std::size_t end = line.find('\n', at);
                want += name + ":" + line.substr(at, end + 1 - at);
                at = end + 1;
            }
        }
        EXPECT_EQ(first_difference(r.out, want), "") << name;
        EXPECT_EQ(r.err, "acmatch: (standard input): is a directory\n") << name;
        EXPECT_EQ(r.status, 2) << name;
    }
}

// Files whose sizes say nothing of what they hold (/proc's say 0, sysfs's
// 4,096) are read to their end, as a pipe is: the same answer as the same
// bytes on standard input. Regression: /proc/version gave nothing, and
// every sysfs file "shrank while it was read".
TEST(file_mode, proc_and_sys_files_are_read_to_their_end) {
    for (const std::string path : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled",
                                   "/sys/devices/system/cpu/online"}) {
        if (::access(path.c_str(), R_OK) != 0) continue;
        const std::string bytes = slurp(path);
        ASSERT_FALSE(bytes.empty()) << path;
        const std::string pattern = bytes.substr(0, std::min<std::size_t>(3, bytes.size()));
        const program_result from_file = run_with({"--ids", "-e", pattern, "-e", "e", path});
        const program_result from_stdin = run_with({"--ids", "-e", pattern, "-e", "e"}, bytes);
        EXPECT_EQ(from_file.out, from_stdin.out) << path;
        EXPECT_NE(from_file.out, "") << path;
        EXPECT_EQ(from_file.err, "") << path;
        EXPECT_EQ(from_file.status, 0) << path;
    }
    const program_result maps = run_with({"-c", "-e", "r", "/proc/self/maps"});
    EXPECT_NE(maps.out, "0\n");
    EXPECT_EQ(maps.status, 0);
}

// Standard input that is the file standard output writes to is refused as
// grep refuses it: it would read its own lines back without end.
TEST(file_mode, standard_input_that_is_the_output_is_refused) {
    const folder f;
    f.put("same.txt", "she sells\n");
    run_setup setup;
    setup.input_path = f.path("same.txt");
    setup.arguments = {"-e", "she"};
    setup.time_limit = 60;
    const program_result r = run_acmatch("", feed::file, "", sink::input_file, setup);
    EXPECT_EQ(r.err, "acmatch: (standard input): input file is also the output\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(slurp(f.path("same.txt")), "she sells\n");
}

// -l needs one occurrence a file: it stops reading there, so an endless
// file ends it. Regression: -l read /dev/urandom forever.
TEST(file_mode, names_a_file_at_its_first_occurrence_and_stops) {
    run_setup setup;
    setup.arguments = {"-l", "-e", "a", "/dev/urandom"};
    setup.time_limit = 60;
    const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
    EXPECT_EQ(r.out, "/dev/urandom\n");
    EXPECT_EQ(r.status, 0);
}

// -r with no FILE searches the working directory, names without "./", as
// grep -r does (it used to wait on standard input); names holding a control
// byte are shown escaped, one line each, and as they are with -Z.
TEST(file_mode, searches_the_working_directory_and_escapes_odd_names) {
    const folder f;
    f.put("sub/odd\nname\\.txt", "he");
    run_setup setup;
    setup.arguments = {"-r", "-c", "-e", "he", "-e", "she"};
    setup.directory = f.path("sub");
    const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
    EXPECT_EQ(r.out, "a.txt:3\nb.txt:3\ndeeper/c.txt:4\nodd\\nname\\\\.txt:1\n");
    EXPECT_EQ(r.status, 0);
    setup.arguments = {"-r", "-Z", "-H", "-e", "he", "odd\nname\\.txt"};  // one file: a name only with -H
    const program_result raw = run_acmatch("", feed::file, "", sink::file, setup);
    EXPECT_EQ(raw.out, std::string("odd\nname\\.txt\0", 14) + "0:he\n");
}

// -r walks a tree however deep: a file whose path is longer than PATH_MAX
// is read too (each directory opened from the one above it). Regression:
// such files were reported "file name too long" and left out.
TEST(file_mode, recursion_reaches_files_deeper_than_path_max) {
    const std::string root = temp_path("_deep");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    int at = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = root;
    const std::string level(200, 'd');
    for (int depth = 0; depth < 24; ++depth) {  // 24 * 201 bytes: past PATH_MAX (4,096)
        ASSERT_EQ(::mkdirat(at, level.c_str(), 0700), 0);
        const int next = ::openat(at, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = next;
        path += "/" + level;
    }
    const int file = ::openat(at, "deep.txt", O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::write(file, "she he", 6), 6);
    ::close(file);
    ::close(at);
    path += "/deep.txt";
    ASSERT_GT(path.size(), std::size_t{PATH_MAX});
    const program_result r = run_with({"-r", "-e", "he", root});
    EXPECT_EQ(r.out, path + ":1:he\n" + path + ":4:he\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
}

// -w reads the text's characters as UTF-8: a word beside a no-break space,
// a curly quote or a dash stands alone, as grep -w finds it in a UTF-8
// locale (offsets checked by hand against grep -w -F -o -b); a letter
// beyond ASCII is part of its word. Regression: every byte from 0x80 up
// was a word byte, and nothing here was found.
TEST(file_mode, whole_words_are_bounded_by_unicode_characters) {
    const folder f;
    f.put("w.txt", "it\xe2\x80\x99s a\xc2\xa0word \xe2\x80\x9c" "do\xe2\x80\x9d\n"
                   "caf\xc3\xa9 \xc2\xab" "caf\xc3\xa9\xc2\xbb caf\xc3\xa9\xe2\x80\x94noir do\xc3\xa9\n");
    const program_result r =
        run_with({"-w", "-e", "it", "-e", "word", "-e", "do", "-e", "caf\xc3\xa9", "-e", "noir", f.path("w.txt")});
    EXPECT_EQ(r.out, "0:it\n10:word\n18:do\n24:caf\xc3\xa9\n32:caf\xc3\xa9\n40:caf\xc3\xa9\n48:noir\n");
    EXPECT_EQ(r.status, 0);
}

// -i folds case as Unicode does, one character to one, at the file's own
// offsets: CAFÉ, final and capital sigma, the Kelvin sign (3 bytes for k)
// and ẞ (3 bytes for ß's 2), in a file read in pieces on two threads too.
TEST(file_mode, ignore_case_folds_every_letter_as_unicode_does) {
    const folder f;
    const std::string line = "CAF\xc3\x89 \xce\xa3\xce\x8a\xce\xa3\xce\xa5\xce\xa6\xce\x9f\xce\xa3 "  // CAFÉ ΣΊΣΥΦΟΣ
                             "\xe2\x84\xaa" "elvin STRA\xe1\xba\x9e" "E\n";                                      // Kelvin STRAẞE
    f.put("u.txt", line);
    f.put("big.txt", std::string(3'000'000, '.') + line);
    const std::vector<std::string> words = {"-e", "caf\xc3\xa9",
                                            "-e", "\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82",  // σίσυφος
                                            "-e", "kelvin", "-e", "stra\xc3\x9f" "e"};
    std::vector<std::string> args = words;
    args.insert(args.begin(), "-i");
    args.push_back(f.path("u.txt"));
    const program_result r = run_with(args);
    EXPECT_EQ(r.out, "0:caf\xc3\xa9\n6:\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82\n21:kelvin\n30:stra\xc3\x9f" "e\n");
    EXPECT_EQ(r.status, 0);
    args.back() = f.path("big.txt");
    const program_result big = run_with(args);
    EXPECT_EQ(big.out, "3000000:caf\xc3\xa9\n3000006:\xcf\x83\xce\xaf\xcf\x83\xcf\x85\xcf\x86\xce\xbf\xcf\x82\n"
                       "3000021:kelvin\n3000030:stra\xc3\x9f" "e\n");
    // Without -i, none of them.
    args.erase(args.begin());
    EXPECT_EQ(run_with(args).status, 1);
}

// Lines decided over a window that folding changes: each line is the
// window's own, whole, wherever the changes before it moved the folded
// bytes (the Kelvin sign folds from 3 bytes to 1, ẞ from 3 to 2), and a
// line is taken as folding finds it. Regression: a folded line start was
// mapped back twice, and lines after a change lost their first bytes.
TEST(file_mode, lines_decided_where_folding_changes_the_window_are_whole) {
    const folder f;
    std::string text;
    for (int i = 0; i < 3; ++i) {
        text += "the \xe2\x84\xaa" "elvin scale and STRA\xe1\xba\x9e" "E\n"  // Kelvin STRAẞE
                "#  plain kelvin\n"
                "#no match here\n"
                "KELVIN\n";
    }
    f.put("k.txt", text);
    const std::string k = f.path("k.txt");
    struct row {
        std::vector<std::string> flags;
        std::string out;
    };
    const std::string selected = "the \xe2\x84\xaa" "elvin scale and STRA\xe1\xba\x9e" "E\n#  plain kelvin\nKELVIN\n";
    const std::vector<row> rows = {
        {{"--lines"}, selected + selected + selected},
        {{"--lines", "-n"}, "1:the \xe2\x84\xaa" "elvin scale and STRA\xe1\xba\x9e" "E\n2:#  plain kelvin\n4:KELVIN\n"
                            "5:the \xe2\x84\xaa" "elvin scale and STRA\xe1\xba\x9e" "E\n6:#  plain kelvin\n8:KELVIN\n"
                            "9:the \xe2\x84\xaa" "elvin scale and STRA\xe1\xba\x9e" "E\n10:#  plain kelvin\n12:KELVIN\n"},
        {{"-v", "-n"}, "3:#no match here\n7:#no match here\n11:#no match here\n"},
        {{"-c", "--lines"}, "9\n"},
        {{"-x", "-n", "-e", "#  PLAIN KELVIN"},
         "2:#  plain kelvin\n4:KELVIN\n6:#  plain kelvin\n8:KELVIN\n10:#  plain kelvin\n12:KELVIN\n"},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"-i", "-e", "kelvin"};
        args.insert(args.end(), r.flags.begin(), r.flags.end());
        args.push_back(k);
        std::string shown;
        for (const auto& a : args) shown += " " + a;
        EXPECT_EQ(run_with(args).out, r.out) << shown;
    }
}

}  // namespace

// What `command` writes and its status, run by the shell with ACMATCH the
// program under test.
std::string shell(std::string command) {
    for (std::size_t at = 0; (at = command.find("ACMATCH", at)) != std::string::npos;) command.replace(at, 7, ACMATCH_BINARY);
    FILE* const p = ::popen(("(" + command + "; echo \"status $?\") 2>&1").c_str(), "r");
    std::string out;
    char chunk[4096];
    for (std::size_t n = 0; p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    if (p != nullptr) ::pclose(p);
    return out;
}

// -m NUM and line numbers against a naive count, on random texts whose
// line feeds fall at every density (short lines: more than 255 within a
// block), from a file and from a pipe, on 1 and 4 threads: the first NUM
// lines with an occurrence, each occurrence numbered by its line, or each
// line once (--lines), or their count (-c).
TEST(file_mode, max_count_and_line_numbers_match_a_naive_count_at_every_density) {
    std::mt19937 rng(47);
    const std::string words = temp_path(".words");
    const std::vector<std::string> patterns = {"ab", "b", "bca"};
    std::ofstream(words) << "ab\nb\nbca\n";
    for (int round = 0; round < 24; ++round) {
        const double density = round % 6 / 5.0;
        std::string text(2000 + rng() % 6000, ' ');
        std::bernoulli_distribution feed(density);
        for (char& c : text) c = feed(rng) ? '\n' : "abc "[rng() % 4];
        const std::size_t max = 1 + rng() % 40;
        std::string want_o, want_lines;
        std::size_t lines = 0, last_line = 0;
        for (const auto& [end, id] : naive_matches(patterns, text)) {
            const std::size_t start = end - patterns[static_cast<std::size_t>(id)].size();
            const auto line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
            if (line != last_line) {
                if (lines == max) break;
                ++lines;
                last_line = line;
                const std::size_t begin = text.rfind('\n', start == 0 ? 0 : start - 1);
                const std::size_t from = start == 0 || begin == std::string::npos ? 0 : begin + 1;
                want_lines += std::to_string(line) + ":" + text.substr(from, text.find('\n', start) - from) + "\n";
            }
            want_o += std::to_string(line) + ":" + std::to_string(start) + ":" + patterns[static_cast<std::size_t>(id)] + "\n";
        }
        const std::string m = std::to_string(max), j = round % 2 == 0 ? "1" : "4";
        const std::string what = "round " + std::to_string(round) + " density " + std::to_string(density) + " -m " + m;
        for (const bool piped : {false, true}) {
            run_setup setup;
            const auto run = [&](std::vector<std::string> arguments) {
                arguments.insert(arguments.begin(), {"-f", words, "-j", j, "-n", "-m", m});
                setup.arguments = arguments;
                return run_acmatch(text, piped ? feed::tiny_pipe : feed::file, "", sink::file, setup);
            };
            EXPECT_EQ(first_difference(run({}).out, want_o), "") << what << (piped ? " piped" : "");
            EXPECT_EQ(first_difference(run({"--lines"}).out, want_lines), "") << what << " --lines" << (piped ? " piped" : "");
            setup.arguments.clear();
            EXPECT_EQ(run({"-c"}).out, std::to_string(lines) + "\n") << what << " -c" << (piped ? " piped" : "");
        }
    }
    (void)std::remove(words.c_str());
}

// Regression: -m NUM read on past its NUM-th line, to the end of the input:
// from a stream that never ends it hung, and a long line after it ran out of
// memory. Each of these inputs never ends (timeout ends a hung run, 124).
TEST(file_mode, max_count_stops_reading_at_its_last_line) {
    struct row {
        std::string command, want;
    };
    const std::vector<row> rows = {
        {"(echo x; yes abc) | timeout 60 ACMATCH -m 1 -e x", "0:x\nstatus 0\n"},
        {"yes x | timeout 60 ACMATCH -c -m 1 -e x", "1\nstatus 0\n"},
        {"yes x | timeout 60 ACMATCH -c -m 3 -j 4 --lines -e x", "3\nstatus 0\n"},
        {"(echo x; yes abc) | timeout 60 ACMATCH -n --lines -m 2 -e x -e abc", "1:x\n2:abc\nstatus 0\n"},
        {"(echo 'a x b x'; yes abc) | timeout 60 ACMATCH -n -m 1 -e x", "1:2:x\n1:6:x\nstatus 0\n"},
        {"(echo x; yes a | tr -d '\\n') | timeout 60 ACMATCH -m 1 -e x", "0:x\nstatus 0\n"},
        {"(echo x | gzip; yes abc | gzip -1) | timeout 60 ACMATCH -z -m 1 -e x", "0:x\nstatus 0\n"},
    };
    for (const row& r : rows) EXPECT_EQ(shell(r.command), r.want) << r.command;
}

// Regression: nothing was written until about 1 MiB had arrived or the
// input ended. With --line-buffered, each line of a stream that pauses is
// written as soon as it has arrived: here the input waits (on a FIFO) for
// the first output line before it goes on, so an output held back waits
// until timeout ends it. Compared with grep --line-buffered through the same.
TEST(file_mode, line_buffered_output_shows_each_line_as_its_input_arrives) {
    if (std::system("grep -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no grep here";
    const std::string dir = temp_path("_fifo");
    fs::create_directories(dir);
    struct row {
        std::string ours, grep;
    };
    const std::vector<row> rows = {
        {"ACMATCH --line-buffered --lines -e x", "grep --line-buffered x"},
        {"ACMATCH --line-buffered --lines -n --color=always -e x -e one", "grep --line-buffered -n --color=always -e x -e one"},
        {"ACMATCH --line-buffered -n --leftmost-longest -e x", "grep --line-buffered -n -o -b x"},
        {"ACMATCH --line-buffered -j 3 -e x", ""},
    };
    for (const row& r : rows) {
        for (const std::string& program : {r.ours, r.grep}) {
            if (program.empty()) continue;
            const std::string ack = dir + "/ack";
            ::unlink(ack.c_str());
            ASSERT_EQ(::mkfifo(ack.c_str(), 0600), 0);
            const std::string got = shell("(echo 'one x'; read _ < " + ack + "; echo 'two x') | timeout 60 " + program +
                                          " | (head -n 1; echo > " + ack + "; cat)");
            if (program == r.ours && r.grep.empty()) {
                EXPECT_EQ(got, "4:x\n10:x\nstatus 0\n") << program;
            } else if (program == r.ours) {
                std::string grep = r.grep;
                EXPECT_EQ(got, shell("(echo 'one x'; echo 'two x') | " + grep)) << program;
            }
        }
    }
    fs::remove_all(dir);
}

// Regression: one file that needed more memory than there was ended the run
// ("acmatch: out of memory"), every other file's lines lost. A line longer
// than the address space allows fails alone (a sparse file: no disk used).
TEST(file_mode, a_file_too_big_for_memory_fails_alone) {
    if (ACMATCH_ADDRESS_SANITIZER != 0) GTEST_SKIP() << "the sanitizers' own memory does not fit such a limit";
    const folder f;
    const std::string huge = f.path("huge");
    { std::ofstream(huge).put('x'); }
    ASSERT_EQ(::truncate(huge.c_str(), 400L << 20), 0);  // 400 MiB of NUL bytes after an x: one line
    run_setup setup;
    setup.arguments = {"-a", "--lines", "-c", "-j", "2", "-e", "he", "-e", "x", f.path("sub/a.txt"), huge, f.path("sub/b.txt")};
    setup.address_space = rlim_t{200} << 20U;
    const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
    EXPECT_EQ(r.err, "acmatch: " + huge + ": out of memory\n");
    EXPECT_TRUE(r.out.starts_with(f.path("sub/a.txt") + ":1\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with(f.path("sub/b.txt") + ":1\n")) << r.out;
    EXPECT_EQ(r.status, 2);
}

namespace {

// A small tree as grep users search one: lines with several occurrences,
// one without a line end, a line that is no UTF-8, a binary file, files
// the globs choose among, and a directory to leave out.
class grep_tree {
public:
    grep_tree() : root_(temp_path("_grep")) {
        fs::create_directories(root_ + "/sub");
        fs::create_directories(root_ + "/skip");
        put("a.txt", "the cat sat on the mat\nno match here\n\nthe end of the caterpillar\ncats and hats\nlast the");
        put("b.log", "that hat\r\nthe\r\n");
        put("sub/c.txt", "at the top\ncat\n");
        put("skip/d.txt", "the skipped cat\n");
        put("text.txt", "the caf\xc3\xa9 cat\nthe \xff cat\nhat\n");
        put("bin.dat", std::string("cat\0the\nhat\n", 12));
        put("words", "cat\nthe\nhat\nat\n");
        put("none.txt", "zzz\n");
        // Links that -R follows and -r leaves alone.
        fs::create_directory_symlink("sub", root_ + "/sublink");
        fs::create_symlink("a.txt", root_ + "/alink.txt");
        put("blank", "zzz\n\n");  // a blank line: the empty pattern, in every line
        // Short lines (more than 255 line feeds within 2,040 bytes: their
        // count wrapped at 256), and two the same count apart.
        std::string numbers;
        for (int i = 1; i <= 3000; ++i) numbers += std::to_string(i) + "\n";
        put("seq.txt", numbers);
        // Lines over many windows, for context that reaches across their edges.
        std::string more;
        for (int i = 1; i <= 200000; ++i) more += std::to_string(i) + "\n";
        put("seq_big.txt", more);
        put("same.txt", "x" + std::string(256, '\n') + std::string(1783, 'a') + "x\n");
        // Past the size a file is cut over the cores at (its last painted line was lost).
        put("long.txt", std::string(4'800'000, '.') + "\na the\nb the\n");
        // The same, walked by lines in stretches, a line that is no text in
        // its first (its note was lost: the stretch knew, the file's end did not).
        std::string filler = "zzz\n";  // none of the words: the -r rows' lines stay few
        while (filler.size() < 4'800'000) filler += filler;
        put("long_no_text.txt", "the \xff cat\n" + filler + "the end\n");
    }
    ~grep_tree() { fs::remove_all(root_); }
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    const std::string& root() const { return root_; }

private:
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
    }
    std::string root_;
};

}  // namespace

// grep's own flags give grep's own output, byte for byte, status and
// messages too (grep's name in them aside), against GNU grep itself:
// -o is leftmost-longest there, so --leftmost-longest is asked for where
// occurrences are printed; --lines prints what grep prints by default.
// Under -r, grep lists a directory in the order it reads it, so both
// outputs are compared sorted.
TEST(file_mode, grep_flags_give_what_grep_gives) {
    if (std::system("grep -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no grep here";
    const grep_tree t;
    ::setenv("LC_ALL", "C.UTF-8", 1);
    struct row {
        std::vector<std::string> flags;  // acmatch's; grep's are the same, --lines and --leftmost-longest left out
        bool sorted = false;
        std::string grep_colors = {};  // GREP_COLORS for both
        std::string directory = {};    // where both run (empty: here)
        std::string input = {};        // standard input
    };
    const std::string a = t.path("a.txt"), b = t.path("b.log"), c = t.path("sub/c.txt"), x = t.path("text.txt");
    const std::string bin = t.path("bin.dat"), words = t.path("words"), missing = t.path("missing");
    const std::string none = t.path("none.txt"), numbers = t.path("seq.txt"), same = t.path("same.txt");
    const std::vector<row> rows = {
        {{"-o", "-b", "--leftmost-longest", a, b}},
        {{"-n", "-o", "-b", "--leftmost-longest", a, b, c}},
        {{"--lines", a, b}},
        {{"--lines", "-n", a, b}},
        {{"--lines", "-n", "-b", "-H", a}},
        {{"--lines", "-c", a, b, c}},
        {{"-c", "--lines", "-m", "1", a, b}},
        {{"--lines", "-m", "2", "-n", a}},
        {{"-o", "-b", "-m", "2", "--leftmost-longest", a}},
        {{"-l", a, b, t.path("words"), missing}},
        {{"-L", a, b, t.path("skip/d.txt"), x}},
        {{"-q", a, b}},
        {{"-q", missing, a}},
        {{"-s", "--lines", missing, a}},
        {{"-h", "--lines", a, b}},
        {{"-H", "-o", "-b", "--leftmost-longest", a}},
        {{"--lines", "-Z", "-n", a, c}},
        {{"--lines", "-i", "-w", a, b}},
        {{"--lines", "-r", "--include=*.txt", "--exclude-dir=skip", t.root()}, true},
        {{"--lines", "-r", "--exclude=*.txt", t.root()}, true},
        {{"--lines", "--include=*.log", a, b}},
        {{"--lines", "--color=always", "-n", "-H", a, b}},
        {{"--lines", "--color=always", x}},
        {{"--lines", "-n", x, bin}},
        {{"-o", "-b", "--leftmost-longest", bin, c}},
        {{"--lines", "-a", bin}},
        {{"-m", "0", "-L", a, c}},
        // Regressions of an adversarial review. Line numbers past 255 short lines:
        {{"-n", "-o", "-b", "--leftmost-longest", "-e", "2999", numbers}},
        {{"--lines", "-n", "-e", "99", numbers}},
        {{"--lines", "-n", "-e", "x", same}},
        {{"-c", "--lines", "-e", "x", same}},
        // -l, -L, -c with colour: names painted, no occurrences.
        {{"-l", "--color=always", a, none}},
        {{"-L", "--color=always", a, none}},
        {{"-c", "--lines", "--color=always", a, none}},
        {{"-c", "--lines", "-Z", "--color=always", a, none}},
        {{"-l", "-Z", "--color=always", a, none}},
        // The last painted line of a file cut over the cores.
        {{"--lines", "--color=always", t.path("long.txt")}},
        {{"--lines", "-n", "-e", "the", t.path("long_no_text.txt")}},
        {{"-v", "-n", "-e", "zzz", t.path("long_no_text.txt")}},
        // GREP_COLORS: an empty colour leaves its part alone; ne drops \33[K.
        {{"--lines", "-n", "-b", "-H", "--color=always", a}, false, "ms=:ln="},
        {{"-o", "-n", "-b", "--leftmost-longest", "-H", "--color=always", a}, false, "ms="},
        {{"--lines", "-n", "-H", "--color=always", a}, false, "ne:fn=34"},
        {{"--lines", "-n", "-H", "--color=always", a}, false, "fn=:se=:mt=01;32"},
        // Exit statuses: found, nothing found, an error, in every mode.
        {{"-c", none}},
        {{"-c", "--lines", a, none}},
        {{"-L", none}},
        {{"-L", a}},
        {{"-L", a, none}},
        {{"-l", none}},
        {{"-q", none}},
        {{"--lines", none}},
        {{"-o", "-b", "--leftmost-longest", none}},
        {{"-c", none, missing}},
        {{"-L", a, missing}},
        {{"-l", missing, a}},
        {{"-q", a, missing}},
        {{"-q", "-c", "--lines", none, a}},
        {{"-q", "-L", a, none}},
        {{"--lines", a, missing, c}},
        // -m as grep takes it: no limit past any count or below 0; -c at most NUM lines.
        {{"--lines", "-m", "99999999999999999999", a}},
        {{"--lines", "-m", "-1", a}},
        {{"-c", "-m", "1", a, b}},
        {{"-m", "0", a, missing}},
        {{"-m", "0", "-L", a, missing}},
        // A blank line of a patterns file is the empty pattern.
        {{"--lines", "-n", "-f", t.path("blank"), a}},
        {{"-c", "--lines", "-f", t.path("blank"), a, none}},
        // -r: one file named alone shows no name; "." as given keeps "./"; a name keeps one slash.
        {{"--lines", "-r", a}},
        {{"--lines", "-r", "."}, true, "", t.path("sub")},
        {{"--lines", "-r", t.path("sub") + "//"}},
        // -v, -x and their company, as grep.
        {{"-v", a, b, c}},
        {{"-v", "-n", "-b", a}},
        {{"-v", "-c", a, b, none}},
        {{"-v", "-l", a, b, none}},
        {{"-v", "-L", a, b, none, t.path("words")}},
        {{"-v", "-m", "2", "-n", a}},
        {{"-v", "-q", t.path("words")}},
        {{"-x", a, b, t.path("words")}},
        {{"-x", "-v", "-n", a, t.path("words")}},
        {{"-x", "-i", a, b, t.path("words")}},
        {{"-x", "-w", "-c", a, t.path("words")}},
        {{"-x", "-l", a, t.path("words")}},
        {{"-x", "-o", "-b", t.path("words")}},
        {{"-x", "--color=always", "-H", t.path("words")}},
        {{"-v", "--color=always", "-n", a}},
        {{"-v", x}},
        {{"-v", bin}},
        {{"-v", "-c", bin}},
        // Context: lines around, '-' after the name and the number, groups apart.
        {{"-A", "1", "-n", a, b}},
        {{"-B", "2", "-n", "-b", a}},
        {{"-C", "1", "-n", a, c}},
        {{"-C", "1", "-H", "-n", "-Z", a}},
        {{"-2", "-n", a}},
        {{"-C", "0", a}},
        {{"-A", "1", "-m", "1", a, c}},
        {{"-A", "5", "-m", "1", a}},
        {{"-B", "1", "-v", "-n", a}},
        {{"-C", "1", "--group-separator=::", a}},
        {{"-C", "1", "--group-separator", "", a}},
        {{"-C", "1", "--no-group-separator", a}},
        {{"-C", "1", "-o", "-b", "-n", "--leftmost-longest", a}},
        {{"-C", "1", "--color=always", "-n", "-H", a}},
        {{"-C", "1", "-c", a}},
        {{"-C", "1", "-e", "caf", x}},
        {{"-A", "1", "-e", "3000", "-e", "1", numbers}},
        {{"-B", "300", "-e", "2999", "-n", numbers}},
        {{"-C", "3", "-n", "-e", "777", t.path("seq_big.txt")}},
        {{"-B", "40000", "-A", "2", "-b", "-e", "150000", t.path("seq_big.txt")}},
        {{"-v", "-n", "-e", "1", t.path("seq_big.txt")}},
        {{"-c", "-x", "-e", "65535", "-e", "7", t.path("seq_big.txt")}},
        // The empty pattern as a whole word: only between non-word characters (a line's end too).
        {{"--lines", "-n", "-w", "-e", "", a, b}},
        {{"-v", "-c", "-w", "-e", "", a}},
        // The rest of grep's options.
        {{"-R", "--lines", "--exclude=bin.dat", "--exclude=text.txt", t.root()}, true},
        {{"-r", "--lines", "--exclude=bin.dat", "--exclude=text.txt", t.root()}, true},
        {{"--label=in", "-H", "-n", "--lines", "-", a}, false, "", "", "the cat\nno\n"},
        {{"--label=in", "-c", "--lines"}, false, "", "", "the cat\nno\n"},
        {{"-I", "--lines", bin, a}},
        {{"-I", "-c", "--lines", bin, a}},
        {{"-I", "-L", bin, a}},
        {{"--binary-files=without-match", "--lines", bin, c}},
        {{"--binary-files=text", "--lines", bin}},
        {{"-I", "--lines", "-n", x}},  // a line that is no text left out, without the note
        {{"-I", "-o", "-b", "--leftmost-longest", x}},
    };
    for (const row& r : rows) {
        std::vector<std::string> ours = {"-F", "-f", words}, grep = {"-F", "-f", words};
        for (const std::string& f : r.flags) {
            ours.push_back(f);
            if (f != "--lines" && f != "--leftmost-longest") grep.push_back(f);
        }
        std::string shown;
        for (const auto& f : r.flags) shown += " " + f;
        if (!r.grep_colors.empty()) shown += " (GREP_COLORS=" + r.grep_colors + ")";
        ::setenv("GREP_COLORS", r.grep_colors.c_str(), 1);
        run_setup with_grep;
        with_grep.arguments = grep;
        with_grep.program = "grep";
        with_grep.directory = r.directory;
        const program_result want = run_acmatch(r.input, feed::file, "", sink::file, with_grep);
        run_setup with_ours;
        with_ours.arguments = ours;
        with_ours.directory = r.directory;
        const program_result got = run_acmatch(r.input, feed::file, "", sink::file, with_ours);
        ::unsetenv("GREP_COLORS");
        const auto as_read = [&](std::string s) {
            if (!r.sorted) return s;
            std::vector<std::string> lines;
            for (std::size_t at = 0; at < s.size();) {
                const std::size_t end = s.find('\n', at);
                lines.push_back(s.substr(at, end - at));
                at = end == std::string::npos ? s.size() : end + 1;
            }
            std::sort(lines.begin(), lines.end());
            std::string joined;
            for (const auto& l : lines) joined += l + "\n";
            return joined;
        };
        // Messages: grep's name and capitals aside (acmatch writes its reasons in lower case).
        const auto message = [](std::string s) {
            for (std::size_t at = 0; (at = s.find("grep: ", at)) != std::string::npos;) s.replace(at, 6, "acmatch: ");
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
        };
        EXPECT_EQ(as_read(got.out), as_read(want.out)) << shown;
        EXPECT_EQ(got.status, want.status) << shown;
        EXPECT_EQ(message(got.err), message(want.err)) << shown;
    }
}

// -z reads each compressed file (made by gzip, xz, zstd and bzip2 as found
// on the machine) as the bytes it holds, told by its first bytes whatever
// its name: the naive matcher's lines for the plain files, under the
// compressed files' names, with a plain file among them read as it is;
// standard input too; a file cut short gives the lines of what came out of
// it, then its error, and the files around it theirs; a file is binary by
// its decompressed bytes.
TEST(file_mode, decompress_reads_compressed_files_as_the_bytes_they_hold) {
    const folder f;
    f.put("words.txt", "he\nshe\nhis\nhers\n");
    const std::vector<std::string> patterns = {"he", "she", "his", "hers"};
    const std::vector<std::string> plain = {"spaces.txt", "bytes.bin", "empty.txt", "big.txt", "sub/b.txt"};
    std::vector<std::string> tools = {"gzip", "xz", "zstd", "bzip2"};
    std::erase_if(tools, [](const std::string& t) {
        return std::system(("command -v " + t + " > /dev/null").c_str()) != 0;
    });
    ASSERT_FALSE(tools.empty());
    // The naive matcher's lines for plain file `name`, under the name `as`.
    const auto lines_as = [&](const std::string& name, const std::string& as) {
        const std::string lines = expected_lines(patterns, {f.path(name)}, {}, true, false);
        std::string renamed;
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t colon = lines.find(':', at + f.path(name).size());
            const std::size_t end = lines.find('\n', at) + 1;
            renamed += as + lines.substr(colon, end - colon);
            at = end;
        }
        return renamed;
    };
    std::vector<std::string> given, tool_of;
    std::string want;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // Each file by one tool in turn, under a name that says nothing of it.
        const std::string& tool = tools[i % tools.size()];
        const std::string name = f.path(plain[i] + ".packed");
        ASSERT_EQ(std::system((tool + " -q -c " + f.path(plain[i]) + " > " + name).c_str()), 0) << tool;
        given.push_back(name);
        tool_of.push_back(tool);
        want += lines_as(plain[i], name);
    }
    given.push_back(f.path("sub/a.txt"));  // not compressed
    want += expected_lines(patterns, {f.path("sub/a.txt")}, {}, true, false);
    std::vector<std::string> arguments = {"-z", "-a", "-f", f.path("words.txt")};
    arguments.insert(arguments.end(), given.begin(), given.end());
    const program_result r = run_with(arguments);
    EXPECT_EQ(first_difference(r.out, want), "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // Standard input, compressed.
    const std::string packed_big = slurp(given[3]);
    const program_result in = run_with({"-z", "-f", f.path("words.txt")}, packed_big);
    EXPECT_EQ(first_difference(in.out, expected_lines(patterns, {f.path("big.txt")}, {}, false, false)), "")
        << tool_of[3];

    // Cut short, between two whole files.
    f.put("cut.packed", packed_big.substr(0, packed_big.size() / 2));
    const program_result cut =
        run_with({"-z", "-f", f.path("words.txt"), f.path("sub/a.txt"), f.path("cut.packed"), f.path("sub/b.txt")});
    const std::string before = lines_as("sub/a.txt", f.path("sub/a.txt"));
    const std::string after = lines_as("sub/b.txt", f.path("sub/b.txt"));
    EXPECT_EQ(cut.err, "acmatch: " + f.path("cut.packed") + ": the " + tool_of[3] + " data ends early\n");
    EXPECT_EQ(cut.status, 2);
    ASSERT_TRUE(cut.out.starts_with(before) && cut.out.ends_with(after)) << cut.out.substr(0, 200);
    const std::string middle = cut.out.substr(before.size(), cut.out.size() - before.size() - after.size());
    const std::string whole = lines_as("big.txt", f.path("cut.packed"));
    EXPECT_TRUE(whole.starts_with(middle) && middle.size() > whole.size() / 4)
        << middle.size() << " of " << whole.size() << " bytes of lines";

    // Binary by the bytes it holds, not by its compressed ones.
    const program_result binary = run_with({"-z", "-f", f.path("words.txt"), given[1]});
    EXPECT_EQ(binary.out, "");
    EXPECT_EQ(binary.err, "acmatch: " + given[1] + ": binary file matches\n");
}

// A file that cannot be opened or read is reported at its turn among the
// other files' lines, whatever the thread count, as grep reports it (its
// lines flushed one by one, so that its order shows through one pipe):
// a missing file, a directory and a file whose read fails between good
// ones; under -R, a link that leads nowhere and a loop in the tree.
TEST(file_mode, each_failure_is_reported_in_its_place_among_the_lines) {
    if (std::system("grep -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "no grep here";
    const grep_tree t;
    const std::string a = t.path("a.txt"), b = t.path("b.log"), c = t.path("sub/c.txt");
    fs::create_directories(t.path("loop/in"));
    std::ofstream(t.path("loop/in/x.txt")) << "the x\n";
    fs::create_symlink("nowhere", t.path("loop/in/broken"));
    fs::create_directory_symlink("..", t.path("loop/in/up"));
    const std::vector<std::string> cases = {
        "--lines -e the " + a + " " + t.path("missing") + " " + a + " " + t.path("sub") + " /proc/self/mem " + b,
        "-c --lines -e the " + a + " " + t.path("missing") + " " + c + " /proc/self/mem " + b,
        "-l -e the " + t.path("missing") + " " + a + " " + t.path("sub") + " " + c,
        "-R --lines -e the " + t.path("loop"),
    };
    const auto lower = [](std::string s) {
        for (std::size_t at = 0; (at = s.find("grep: ", at)) != std::string::npos;) s.replace(at, 6, "acmatch: ");
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (const std::string& flags : cases) {
        std::string grep_flags = flags;  // grep prints lines without being asked
        if (grep_flags.find("--lines ") != std::string::npos) grep_flags.erase(grep_flags.find("--lines "), 8);
        const std::string want = lower(shell("LC_ALL=C.UTF-8 grep --line-buffered -F " + grep_flags));
        for (const char* threads : {"1", "8"}) {
            EXPECT_EQ(lower(shell("LC_ALL=C.UTF-8 ACMATCH -j " + std::string(threads) + " " + flags)), want)
                << flags << " on " << threads << " threads";
        }
    }
}
