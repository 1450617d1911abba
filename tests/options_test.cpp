// The table of options is the one list: --help is made from it, and the
// manual page and docs/program.md document every option in it and none
// that is not.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "options.hpp"

namespace {

std::string read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The options a text names: -x and --name, not inside a word ("UTF-8",
// "no-break"), value names in capitals (-NUM) left out.
std::set<std::string> named_options(const std::string& text) {
    std::set<std::string> found;
    const std::regex option(R"((^|[^A-Za-z0-9_-])(--[a-z][a-z-]*[a-z]|-[A-Za-z](?![A-Za-z-])))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        found.insert((*it)[2].str());
    }
    return found;
}

std::set<std::string> table_options() {
    std::set<std::string> all;
    for (const acmatch::app::option_entry& e : acmatch::app::option_table()) {
        if (e.letter != 0) all.insert(std::string("-") + e.letter);
        if (!e.name.empty()) all.insert("--" + std::string(e.name));
    }
    return all;
}

// Both ways: every option of the table is named, and every option named is in the table.
void expect_the_table(const std::set<std::string>& named, const std::string& where) {
    for (const std::string& o : table_options()) EXPECT_TRUE(named.count(o)) << o << " is not in " << where;
    for (const std::string& o : named) EXPECT_TRUE(table_options().count(o)) << where << " names " << o << ", which is no option";
}

}  // namespace

TEST(options, the_manual_page_documents_the_table) {
    std::string page = read(std::string(ACMATCH_SOURCE_DIR) + "/app/acmatch.1");
    ASSERT_FALSE(page.empty());
    const std::size_t from = page.find(".SH OPTIONS"), to = page.find(".SH", from + 1);
    ASSERT_NE(from, std::string::npos);
    page = page.substr(from, to - from);
    for (const char* roff : {"\\fB", "\\fR", "\\fP", "\\fI"}) {
        for (std::size_t at = 0; (at = page.find(roff, at)) != std::string::npos;) page.erase(at, 3);
    }
    for (std::size_t at = 0; (at = page.find("\\-", at)) != std::string::npos;) page.erase(at, 1);
    // roff's macros (.BI -e " PATTERN") put a space between an option and its value.
    expect_the_table(named_options(page), "the manual page's OPTIONS");
}

TEST(options, docs_program_md_documents_the_table) {
    const std::string doc = read(std::string(ACMATCH_SOURCE_DIR) + "/docs/program.md");
    ASSERT_FALSE(doc.empty());
    // The table of options: its rows' first cells.
    std::string cells;
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("| `-")) cells += line.substr(0, line.find(" | ", 2)) + "\n";
    }
    ASSERT_FALSE(cells.empty());
    expect_the_table(named_options(cells), "docs/program.md's table of options");
}

TEST(options, help_lists_the_table) {
    expect_the_table(named_options(acmatch::app::help_text().substr(0, acmatch::app::help_text().find("\n\nA binary"))),
                     "--help");
}
