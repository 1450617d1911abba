// Replays the fuzzers' seed corpus and every regression input they found
// through the same differential checks the fuzzers run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/checks.hpp"

namespace {

std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(dir)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

TEST(fuzz_replay, corpus_and_regressions_pass_both_checks) {
    std::size_t replayed = 0;
    for (const char* dir : {"corpus", "regressions"}) {
        for (const auto& path : files_under(std::filesystem::path(ACMATCH_FUZZ_DIR) / dir)) {
            const std::string input = contents(path);
            EXPECT_EQ(check_reader(input), "") << path;
            EXPECT_EQ(check_program(input), "") << path;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 10U);
}

TEST(fuzz_replay, saved_automata_and_pattern_lists_pass_the_load_check) {
    std::size_t replayed = 0;
    for (const char* dir : {"corpus_load", "regressions_load"}) {
        for (const auto& path : files_under(std::filesystem::path(ACMATCH_FUZZ_DIR) / dir)) {
            EXPECT_EQ(check_load(contents(path)), "") << path;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 5U);
}

TEST(fuzz_replay, checks_notice_a_wrong_answer) {
    // The program check compares real output with the reference; a case the
    // two must agree on, and one where a tampered reference would not.
    EXPECT_EQ(check_program("2 ushers he she"), "");
    read_outcome fast = read_fast_from_file("2 ushers he she");
    const read_outcome reference = read_with_reference("2 ushers he she");
    EXPECT_EQ(compare_reads(fast, reference), "");
    fast.run.patterns[1] = "sha";
    EXPECT_NE(compare_reads(fast, reference), "");
}

}  // namespace
