/*
** The checks of dravik-check are described once, in their definitions
** (check_kinds), which --help prints: the README's table of checks and
** the man page's list of them say exactly the same, check by check, in
** the same order.  A README row is the check's name, its severity, what
** it means and how to fix the line, each cell as the definition has it
** (the README may set words in backticks); a man page item is the name
** and the severity, then the meaning as a sentence and the fix as one
** that begins "Fix:".
*/
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_rules.h"
#include "diagnostics.h"

namespace {

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

std::string without_backticks(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    return text;
}

std::string trimmed(const std::string &text)
{
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/* A table row's cells, trimmed and joined by " | ": "a | b | c". */
std::string row_cells(const std::string &row)
{
    std::vector<std::string> cells;
    std::stringstream in(row.substr(1, row.size() - 2));
    std::string cell;
    while (std::getline(in, cell, '|'))
        cells.push_back(trimmed(cell));
    std::string joined;
    for (const std::string &c : cells)
        joined += (joined.empty() ? "" : " | ") + c;
    return joined;
}

std::string names_of_checks()
{
    std::string names;
    for (int i = 0; i < check_kind_count; ++i)
        names += std::string(i == 0 ? "" : " ") + check_kinds[i].name;
    return names;
}

std::string sentence(const char *text)
{
    std::string s = text;
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s + ".";
}

TEST(check_docs, the_readme_table_says_what_each_check_says)
{
    const std::vector<std::string> readme = lines_of(DRAVIK_SOURCE_DIR "/README.md");
    const std::string header = "| check | severity | what it means | how to fix the line |";
    auto at = std::find(readme.begin(), readme.end(), header);
    ASSERT_NE(at, readme.end()) << "no table of checks in README.md: " << header;
    ASSERT_LT(at + 1, readme.end());
    std::vector<std::string> rows;
    for (auto row = at + 2; row != readme.end() && !row->empty() && row->front() == '|'; ++row)
        rows.push_back(row_cells(without_backticks(*row)));

    std::string names;
    for (const std::string &row : rows)
        names += (names.empty() ? "" : " ") + row.substr(0, row.find(' '));
    EXPECT_EQ(names, names_of_checks()) << "the README's checks are not the tool's, in its order";
    for (int i = 0; i < check_kind_count && i < static_cast<int>(rows.size()); ++i) {
        const check_kind &k = check_kinds[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(rows[i], std::string(k.name) + " | " + severity_name(k.level) + " | " + k.meaning + " | " + k.fix);
    }
}

TEST(check_docs, the_man_page_lists_what_each_check_says)
{
    const std::vector<std::string> page = lines_of(DRAVIK_SOURCE_DIR "/man/dravik-check.1.in");
    auto at = std::find(page.begin(), page.end(), ".Sh CHECKS");
    ASSERT_NE(at, page.end()) << "no CHECKS section in the man page";
    ASSERT_LT(at + 1, page.end());
    ASSERT_EQ(at[1], ".Bl -tag -width Ds");
    /* Each item: its .It line, then its text lines. */
    std::vector<std::vector<std::string>> items;
    for (auto line = at + 2; line != page.end() && *line != ".El"; ++line) {
        if (line->compare(0, 4, ".It ") == 0)
            items.emplace_back();
        ASSERT_FALSE(items.empty()) << "text before the first item: " << *line;
        items.back().push_back(*line);
    }

    std::string names;
    for (const std::vector<std::string> &item : items) {
        const std::string &head = item.front();
        std::string name = head.compare(0, 7, ".It Cm ") == 0 ? head.substr(7, head.find(' ', 7) - 7) : head;
        names += (names.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(names, names_of_checks()) << "the man page's checks are not the tool's, in its order";
    for (int i = 0; i < check_kind_count && i < static_cast<int>(items.size()); ++i) {
        const check_kind &k = check_kinds[i];
        SCOPED_TRACE(k.name);
        std::vector<std::string> expected = {std::string(".It Cm ") + k.name + " Pq " + severity_name(k.level),
                                             sentence(k.meaning)};
        if (*k.fix != '\0')
            expected.push_back("Fix: " + std::string(k.fix) + ".");
        EXPECT_EQ(items[i], expected);
    }
}

} // namespace
