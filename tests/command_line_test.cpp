/*
** The companion tools' command lines read in process (cli.h): long
** options with their values attached or next, short ones alone and
** grouped, options among the operands, "--" and "-", whole long names
** only, and each usage error's wording.  The cases run one after another
** in one process, so each reading begins afresh, whatever the one before
** it left half read (an error inside a group).
*/
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"

namespace {

const cli_option table[] = {
    {"output", 'o', true}, {"quiet", 'q', false}, {"base", 0, true}, {"force", 0, false}, {nullptr, 'W', true},
    {"backup", 0, false, true},
};

struct line_case {
    const char *name;
    std::vector<std::string> args;
    const char *error; /* "" when the line is right */
    const char *given; /* the options read, as "spelt=value;" each */
    std::vector<std::string> operands;
};

TEST(read_command_line, conventions_and_errors)
{
    const line_case cases[] = {
        {"nothing", {}, "", "", {}},
        {"long with = and next", {"--output=a", "--base", "10", "x"}, "", "--output=a;--base=10;", {"x"}},
        {"an empty value", {"--output=", "x"}, "", "--output=;", {"x"}},
        {"a value that begins with a dash", {"--base", "-q"}, "", "--base=-q;", {}},
        {"short alone, attached and next", {"-q", "-oa", "-o", "b"}, "", "-q;-o=a;-o=b;", {}},
        {"grouped shorts, the last with a value", {"-qqoa", "-qo", "b"}, "", "-q;-q;-o=a;-q;-o=b;", {}},
        {"a letter's value", {"-Werror", "-W", "no-x"}, "", "-W=error;-W=no-x;", {}},
        {"options among the operands", {"a", "-q", "b", "--force", "c"}, "", "-q;--force;", {"a", "b", "c"}},
        {"-- ends the options", {"-q", "--", "-o", "--base", "--"}, "", "-q;", {"-o", "--base", "--"}},
        {"- is an operand", {"-", "-q", "-"}, "", "-q;", {"-", "-"}},
        {"an empty operand", {"", "-q"}, "", "-q;", {""}},
        {"an unknown long option", {"a", "--frob", "b"}, "unknown option '--frob'", "", {"a"}},
        {"an unknown long option with a value", {"--frob=1"}, "unknown option '--frob'", "", {}},
        {"an abbreviation", {"--forc"}, "unknown option '--forc'", "", {}},
        {"an unknown letter in a group", {"-qzq"}, "unknown option '-z'", "-q;", {}},
        {"an unprintable letter", {"-\x01"}, "unknown option '-<01>'", "", {}},
        {"an unprintable long name", {"--a\x7f"}, "unknown option '--a<7F>'", "", {}},
        {"a missing long value", {"-q", "--base"}, "option '--base' needs a value", "-q;", {}},
        {"a missing short value", {"x", "-qo"}, "option '-o' needs a value", "-q;", {"x"}},
        {"a flag with a value", {"--force=yes"}, "option '--force' takes no value", "", {}},
        {"a single dash long name is letters", {"-quiet"}, "unknown option '-u'", "-q;", {}},
        {"after an error, afresh", {"-q"}, "", "-q;", {}},
        {"an optional value: none, the next argument an operand", {"--backup", "x"}, "", "--backup;", {"x"}},
        {"an optional value after =", {"--backup=.b", "x"}, "", "--backup=.b;", {"x"}},
        {"an optional value empty after =", {"--backup="}, "", "--backup=;", {}},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tool");
        std::vector<char *> argv;
        argv.reserve(args.size() + 1);
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        cli_line line;
        std::string error;
        bool read = read_command_line(static_cast<int>(args.size()), argv.data(), table,
                                      sizeof table / sizeof table[0], &line, &error);
        EXPECT_EQ(read, c.error[0] == '\0');
        EXPECT_EQ(error, c.error);
        std::string given;
        for (const cli_given &g : line.options) {
            EXPECT_EQ(g.spelt, table[g.option].name != nullptr && g.spelt[1] == '-'
                                   ? std::string("--") + table[g.option].name
                                   : std::string("-") + table[g.option].letter);
            given += g.spelt + (g.valued ? "=" + g.value : "") + ";";
        }
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(line.operands, c.operands);
    }
}

#if !defined(_WIN32)
/* POSIXLY_CORRECT would have glibc's getopt_long stop at the first
** operand; options after operands are read all the same. */
TEST(read_command_line_linux, posixly_correct_changes_nothing)
{
    setenv("POSIXLY_CORRECT", "1", 1);
    std::vector<std::string> args = {"tool", "a", "-q", "b"};
    std::vector<char *> argv = {&args[0][0], &args[1][0], &args[2][0], &args[3][0], nullptr};
    cli_line line;
    std::string error;
    bool read = read_command_line(4, argv.data(), table, sizeof table / sizeof table[0], &line, &error);
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(line.options.size(), 1U);
    EXPECT_EQ(line.options[0].spelt, "-q");
    EXPECT_EQ(line.operands, (std::vector<std::string>{"a", "b"}));
}
#endif

} // namespace
