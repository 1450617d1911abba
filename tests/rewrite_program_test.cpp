// The program's rewriting end to end: --replace, --replace-file and --mask
// over files and standard input against the naive rewriter; the line
// modes' lines rewritten; --in-place as sed -i replaces files, and the
// original left byte for byte as it was on every failure: a full file
// system, a directory it may not write, a kill mid-write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "program.hpp"
#include "naive_rewrite.hpp"

namespace {

namespace fs = std::filesystem;
using acmatch::test_walk::naive_rewrite;
using acmatch::test_walk::naive_rule;

struct scratch {
    std::string root = temp_path("_rewrite");
    scratch() { fs::create_directories(root); }
    ~scratch() {
        fs::permissions(root, fs::perms::owner_all);
        fs::remove_all(root);
    }
    std::string put(const std::string& name, const std::string& bytes) const {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
        return root + "/" + name;
    }
    // The names in the folder (a new file left behind shows here).
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(root)) all.push_back(e.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }
};

program_result run_with(const std::vector<std::string>& arguments, const run_setup& base = {}) {
    run_setup setup = base;
    setup.arguments = arguments;
    return run_acmatch("", feed::file, "", sink::file, setup);
}

std::string words_text(std::size_t bytes, unsigned seed) {
    std::mt19937 rng(seed);
    const char* const words[] = {"colour", "honour", "the", "Colour", "flavour", "\xc3\xa9t\xc3\xa9", "labour", "our",
                                 "colourful", "\n", " ", ", "};
    std::string text;
    while (text.size() < bytes) text += words[rng() % std::size(words)];
    return text;
}

// Each file's text rewritten and written out in order: the naive rewriter's
// bytes, for one replacement, a replacement each (from a --replace-file,
// with more from -e and --replace) and a mask, plain, with -w and with -i;
// standard input fed in pieces too.
TEST(rewrite_program, files_come_out_rewritten_as_the_naive_rewriter_writes_them) {
    const scratch dir;
    const std::string small = dir.put("small.txt", words_text(3000, 1));
    const std::string big = dir.put("big.txt", words_text(6 << 20, 2));  // walked on every core
    const std::string none = dir.put("none.txt", "nothing to see\n");
    const std::string replacements = dir.put("r.tsv", "colour\tcolor\nhonour\thonor\nflavour\tflavor\n");
    const std::vector<std::string> patterns = {"colour", "honour", "flavour", "our", "\xc3\xa9t\xc3\xa9"};
    const std::vector<std::string> files = {small, none, big};
    struct rewrite_case {
        std::vector<std::string> flags;
        naive_kind kind;
        naive_rule rule;
    };
    const naive_rule by_id{.mask = false, .one = "", .by_id = std::vector<std::optional<std::string>>{
                                                         "color", "honor", "flavor", "OUR", "OUR"}};
    const rewrite_case cases[] = {
        {{"--replace=[X]", "-e", "colour", "-e", "honour", "-e", "flavour", "-e", "our", "-e", "\xc3\xa9t\xc3\xa9"},
         {},
         {.mask = false, .one = "[X]", .by_id = std::nullopt}},
        {{"--replace-file=" + replacements, "--replace=OUR", "-e", "our", "-e", "\xc3\xa9t\xc3\xa9"}, {}, by_id},
        {{"--replace-file=" + replacements, "--replace=OUR", "-e", "our", "-e", "\xc3\xa9t\xc3\xa9", "-w"},
         {.whole_words = true}, by_id},
        {{"--mask", "-e", "colour", "-e", "honour", "-e", "flavour", "-e", "our", "-e", "\xc3\xa9t\xc3\xa9"},
         {},
         {.mask = true, .one = "*", .by_id = std::nullopt}},
        {{"--mask=\xe2\x96\x88", "-i", "-e", "colour", "-e", "honour", "-e", "flavour", "-e", "our", "-e", "\xc3\xa9t\xc3\xa9"},
         {.unicode_fold = true},
         {.mask = true, .one = "\xe2\x96\x88", .by_id = std::nullopt}},
    };
    for (const rewrite_case& c : cases) {
        std::string want;
        for (const std::string& f : files) want += naive_rewrite(patterns, slurp(f), c.kind, c.rule);
        std::vector<std::string> arguments = c.flags;
        arguments.insert(arguments.end(), files.begin(), files.end());
        const program_result r = run_with(arguments);
        const std::string what = ::testing::PrintToString(c.flags);
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_TRUE(r.out == want) << what << ": " << r.out.size() << " bytes, want " << want.size();
        run_setup piped;
        piped.arguments = c.flags;
        const program_result in = run_acmatch(slurp(small), feed::tiny_pipe, "", sink::file, piped);
        EXPECT_EQ(in.out, naive_rewrite(patterns, slurp(small), c.kind, c.rule)) << what << " (standard input)";
    }
    const program_result nothing = run_with({"--replace=X", "zzz", none});
    EXPECT_EQ(nothing.out, "nothing to see\n");
    EXPECT_EQ(nothing.status, 1) << "nothing rewritten: grep's status for nothing found";
}

TEST(rewrite_program, line_modes_print_their_lines_rewritten) {
    const scratch dir;
    const std::string f = dir.put("f.txt", "the colour\nno\ncolourful honour\nlast\n");
    struct line_case {
        std::vector<std::string> arguments;
        std::string want;
    };
    const line_case cases[] = {
        {{"--replace=color", "--lines", "-n", "colour", f}, "1:the color\n3:colorful honour\n"},
        {{"--mask", "-n", "-A1", "-e", "colour", "-e", "honour", f}, "1:the ******\n2-no\n3:******ful ******\n4-last\n"},
        {{"--replace=X", "-v", "colour", f}, "no\nlast\n"},
        {{"--replace=X", "-x", "no", f}, "X\n"},
    };
    for (const line_case& c : cases) {
        const program_result r = run_with(c.arguments);
        EXPECT_EQ(r.out, c.want) << ::testing::PrintToString(c.arguments) << r.err;
    }
}

TEST(rewrite_program, refuses_what_cannot_be_rewritten_in_one_line) {
    const scratch dir;
    const std::string f = dir.put("f.txt", "colour\n");
    const std::string no_tab = dir.put("bad.tsv", "colour\tcolor\nhonour honor\n");
    const std::string good = dir.put("good.tsv", "honour\thonor\n");
    struct refusal {
        std::vector<std::string> arguments;
        std::string err;
    };
    const refusal cases[] = {
        {{"--replace=x", "-c", "colour", f}, "acmatch: --replace, --replace-file or --mask (the text rewritten) and -o, -c, "
                                              "-l, -L, -q, --count-per-pattern, --ids or --json cannot go together; see acmatch --help\n"},
        {{"--mask", "--replace=x", "colour", f}, "acmatch: --mask and --replace or --replace-file cannot go together; see acmatch --help\n"},
        {{"--in-place", "colour", f}, "acmatch: --in-place needs --replace, --replace-file or --mask\n"},
        {{"--in-place", "--mask", "colour"}, "acmatch: --in-place needs files to rewrite, not standard input\n"},
        {{"--in-place", "--mask", "colour", "-"}, "acmatch: --in-place cannot rewrite standard input (\"-\")\n"},
        {{"--mask=ab", "colour", f}, "acmatch: option --mask takes one character, not 'ab'\n"},
        {{"-e", "colour", "--replace-file=" + good, f},
         "acmatch: pattern 'colour' has no replacement: give --replace=STRING, or give it in a --replace-file\n"},
        {{"--replace-file=" + no_tab, f},
         "acmatch: replacements file " + no_tab + ", line 2: no tab between the pattern and its replacement\n"},
    };
    for (const refusal& c : cases) {
        const program_result r = run_with(c.arguments);
        EXPECT_EQ(r.err, c.err) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(slurp(f), "colour\n");
    }
}

// A binary file (a NUL among its first bytes, grep's rule) is not
// rewritten, in place or out: an archive or an image keeps its bytes, and
// grep's note says it matched (-I: no note); -a rewrites it as text.
TEST(rewrite_program, binary_files_are_left_as_they_are_unless_a) {
    const scratch dir;
    const std::string binary = std::string("PK\0\3colour\0\xff", 12);
    const std::string b = dir.put("b.ods", binary), t = dir.put("t.txt", "colour\n");
    const program_result out = run_with({"--replace=color", "colour", b, t});
    EXPECT_EQ(out.out, binary + "color\n");
    EXPECT_EQ(out.err, "acmatch: " + b + ": binary file matches; left as it is\n");
    EXPECT_EQ(out.status, 0);
    const program_result quiet = run_with({"-I", "--replace=color", "colour", b});
    EXPECT_EQ(quiet.out, binary);
    EXPECT_EQ(quiet.err, "");
    const program_result as_text = run_with({"-a", "--replace=color", "colour", b});
    EXPECT_EQ(as_text.out, std::string("PK\0\3color\0\xff", 11));
    const program_result in_place = run_with({"--in-place", "--replace=color", "colour", b, t});
    EXPECT_EQ(in_place.err, "acmatch: " + b + ": binary file matches; left as it is\n");
    EXPECT_TRUE(slurp(b) == binary);
    EXPECT_EQ(slurp(t), "color\n");
}

// A slow stream's lines come out rewritten as each arrives: the second
// line is sent only once the first one's rewriting has been read (through
// a FIFO), so output held back for more input would wait until the timeout.
TEST(rewrite_program, a_slow_streams_lines_come_out_as_they_arrive) {
    const scratch dir;
    const std::string ack = dir.root + "/ack";
    ASSERT_EQ(::mkfifo(ack.c_str(), 0600), 0);
    for (const std::string flags : {"--replace=X -w", "--mask -i"}) {
        run_setup setup;
        setup.program = "sh";
        setup.arguments = {"-c", "(echo 'one colour'; read _ < " + ack + "; echo 'two Colour') | timeout 20 " ACMATCH_BINARY
                                 " --line-buffered " + flags + " colour | (head -n 1; echo > " + ack + "; cat)"};
        const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
        EXPECT_EQ(r.out, flags == "--mask -i" ? "one ******\ntwo ******\n" : "one X\ntwo Colour\n") << flags << r.err;
    }
}

// As sed -i: each file replaced by a new one holding its rewriting, with
// its mode; SUFFIX keeps the original; a symbolic link is replaced by a
// file (its target keeps the old text), a hard link's other name keeps the
// old text. A file with nothing to rewrite is not touched at all.
TEST(rewrite_program, in_place_replaces_files_as_sed_does) {
    const scratch dir;
    const std::string a = dir.put("a.txt", "the colour\n");
    const std::string b = dir.put("b.txt", "no match\n");
    const std::string target = dir.put("target.txt", "colour of the link\n");
    ::chmod(a.c_str(), 0640);
    ASSERT_EQ(::symlink("target.txt", (dir.root + "/link.txt").c_str()), 0);
    ASSERT_EQ(::link(a.c_str(), (dir.root + "/hard.txt").c_str()), 0);
    struct stat b_before {};
    ::stat(b.c_str(), &b_before);
    const program_result r = run_with({"--in-place=.orig", "--replace=color", "colour", a, b, dir.root + "/link.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(a), "the color\n");
    EXPECT_EQ(slurp(a + ".orig"), "the colour\n");
    EXPECT_EQ(slurp(dir.root + "/hard.txt"), "the colour\n") << "a hard link's other name keeps the old text";
    struct stat st {};
    ::stat(a.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    ::lstat((dir.root + "/link.txt").c_str(), &st);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is now a file";
    EXPECT_EQ(slurp(dir.root + "/link.txt"), "color of the link\n");
    EXPECT_EQ(slurp(target), "colour of the link\n");
    struct stat b_after {};
    ::stat(b.c_str(), &b_after);
    EXPECT_EQ(b_after.st_ino, b_before.st_ino);
    EXPECT_EQ(b_after.st_mtim.tv_nsec, b_before.st_mtim.tv_nsec);
    EXPECT_FALSE(fs::exists(b + ".orig")) << "nothing rewritten: no backup";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.txt", "a.txt.orig", "b.txt", "hard.txt", "link.txt", "link.txt.orig", "target.txt"}));
    // A tree, recursively.
    fs::create_directories(dir.root + "/tree/sub");
    dir.put("tree/sub/c.txt", "colour\ncolour\n");
    const program_result tree = run_with({"--in-place", "-r", "--mask", "colour", dir.root + "/tree"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(slurp(dir.root + "/tree/sub/c.txt"), "******\n******\n");
}

// Every failure leaves the original exactly as it was, removes the new
// file, says one line and ends with status 2, and the other files go on.
TEST(rewrite_program, in_place_failures_leave_the_original_as_it_was) {
    const std::string text = words_text(40000, 3);
    // A full file system: a tmpfs too small for a second copy (as root), or
    // else a file size limit, which fails the write the same way.
    {
        const scratch dir;
        const std::string mount_point = dir.root + "/small";
        fs::create_directories(mount_point);
        const bool mounted = ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") == 0;
        const std::string full = mounted ? mount_point + "/full.txt" : dir.put("full.txt", "");
        std::ofstream(full, std::ios::binary) << text;
        const std::string other = dir.put("other.txt", "colour\n");
        run_setup limited;
        if (!mounted) {
            limited.program = "sh";
            limited.arguments = {"-c", "ulimit -f 16; trap '' XFSZ; exec " ACMATCH_BINARY " --in-place --replace=color colour \"$0\" \"$1\"", full, other};
        }
        const program_result r = mounted ? run_with({"--in-place", "--replace=color", "colour", full, other})
                                         : run_acmatch("", feed::file, "", sink::file, limited);
        EXPECT_EQ(r.status, 2) << (mounted ? "tmpfs" : "ulimit");
        EXPECT_NE(r.err.find(": cannot write its new text: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("; left as it was\n"), std::string::npos) << r.err;
        EXPECT_TRUE(slurp(full) == text) << "the original changed";
        EXPECT_EQ(slurp(other), "color\n") << "the other file goes on";
        if (mounted) {
            EXPECT_EQ(std::distance(fs::directory_iterator(mount_point), fs::directory_iterator()), 1) << "a new file was left";
            (void)::umount(mount_point.c_str());
        }
    }
    // A directory it may not write (as root, the run is made another user's).
    {
        const scratch dir;
        const std::string f = dir.put("f.txt", text);
        ::chmod(f.c_str(), 0644);
        ::chmod(dir.root.c_str(), 0755);
        run_setup as_other;
        if (::geteuid() == 0) {
            as_other.program = "setpriv";
            as_other.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", ACMATCH_BINARY};
        } else {
            ::chmod(dir.root.c_str(), 0555);
        }
        for (const char* a : {"--in-place", "--replace=color", "colour"}) as_other.arguments.emplace_back(a);
        as_other.arguments.push_back(f);
        const program_result r = run_acmatch("", feed::file, "", sink::file, as_other);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "acmatch: " + f + ": cannot make its new file in " + dir.root + "/: permission denied; left as it was\n");
        EXPECT_TRUE(slurp(f) == text);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"f.txt"});
    }
    // Not a regular file.
    {
        const program_result r = run_with({"--in-place", "--mask", "x", "/dev/null"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "acmatch: /dev/null: not a regular file; left as it was\n");
    }
}

// Killed with SIGKILL while it writes a big file's new text: the original
// is byte for byte as it was (the new file stays behind, hidden).
TEST(rewrite_program, in_place_killed_mid_write_leaves_the_original) {
    const scratch dir;
    const std::string text = words_text(64 << 20, 4);
    const std::string f = dir.put("big.txt", text);
    for (const int after_ms : {5, 40, 120}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl(ACMATCH_BINARY, ACMATCH_BINARY, "--in-place", "-j1", "--mask", "colour", f.c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) continue;  // finished first: nothing to see
        EXPECT_TRUE(slurp(f) == text) << "killed after " << after_ms << " ms";
        for (const std::string& name : dir.names()) {
            if (name != "big.txt") fs::remove(dir.root + "/" + name);
        }
    }
}

}  // namespace

namespace {

// The shell blocks of docs/recipes.md, each run as it stands in a folder
// of its own (the program first on PATH), print the text block after it.
TEST(rewrite_program, the_recipes_print_what_they_show) {
    const std::string doc = slurp(ACMATCH_SOURCE_DIR "/docs/recipes.md");
    const std::string binary = ACMATCH_BINARY;
    const std::string path = binary.substr(0, binary.rfind('/')) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    std::size_t ran = 0;
    for (std::size_t at = 0; (at = doc.find("```sh\n", at)) != std::string::npos;) {
        const std::size_t body = at + 6, end = doc.find("```\n", body);
        const std::size_t shown = doc.find("```text\n", end), shown_end = doc.find("```\n", shown + 8);
        const std::string commands = doc.substr(body, end - body), want = doc.substr(shown + 8, shown_end - shown - 8);
        at = shown_end;
        const scratch dir;
        run_setup setup;
        setup.program = "sh";
        setup.arguments = {"-c", "PATH='" + path + "'; set -e; " + commands};
        setup.directory = dir.root;
        const program_result r = run_acmatch("", feed::file, "", sink::file, setup);
        EXPECT_EQ(r.out, want) << commands << r.err;
        EXPECT_EQ(r.status, 0) << commands << r.err;
        ++ran;
    }
    EXPECT_EQ(ran, 2U);
}

}  // namespace
