/*
** dravik-check from end to end: the bundled example's exact output in
** each form (text, listing, JSON) and its summary, the exit statuses, the
** options, colour only on a terminal and never under NO_COLOR, and the
** same output from a user that may start no more threads.  What needs a
** POSIX shell, a pseudo-terminal or another user is in dravik_check_linux.
*/
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "support.h"

namespace {

const std::string checker = DRAVIK_CHECK_BINARY;
const std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";
const std::string summary = "backlight.vkp: 4 patch lines, 21 bytes (apply), 19 bytes (restore), 3 errors, 0 warnings\n";

TEST(dravik_check, the_example_in_each_form)
{
    test::temp_dir dir;
    test::write_file(dir.path("backlight.vkp"), test::read_file(examples + "backlight.vkp"));
    const struct {
        std::vector<std::string> args;
        const char *golden;
    } forms[] = {
        {{"backlight.vkp"}, "backlight-check.txt"},
        {{"--listing", "backlight.vkp"}, "backlight-listing.txt"},
        {{"--format=json", "backlight.vkp"}, "backlight-check.jsonl"},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.golden);
        test::run_result r = test::run(checker, form.args, dir.root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, test::read_file(examples + form.golden));
        EXPECT_EQ(r.err, summary);
    }
}

struct status_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *out; /* what standard output begins with */
    std::string err; /* what standard error holds, exactly */
};

/* A usage error as both companion tools tell it. */
std::string usage_hint(const std::string &message)
{
    return "dravik-check: " + message + "\nTry 'dravik-check --help' for more.\n";
}

TEST(dravik_check, statuses_and_options)
{
    test::temp_dir dir;
    test::write_file(dir.path("clean.vkp"), "00001000: 0102 0304\r\n");
    test::write_file(dir.path("warned.vkp"), "0001: 01 0203\r\n");
    test::write_file(dir.path("wrong.vkp"), "00001000: 0102 0G04\r\n");
    std::filesystem::create_directory(dir.path("folder"));
    const std::string clean = "clean.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 0 errors, 0 warnings\n";
    const std::string warned = "warned.vkp: 1 patch line, 2 bytes (apply), 1 byte (restore), 0 errors, 1 warning\n";
    const std::string promoted = "warned.vkp: 1 patch line, 2 bytes (apply), 1 byte (restore), 1 error, 0 warnings\n";
    const std::string unwarned = "warned.vkp: 1 patch line, 2 bytes (apply), 1 byte (restore), 0 errors, 0 warnings\n";
    const std::string wrong = "wrong.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 1 error, 0 warnings\n";
    const status_case cases[] = {
        {"a clean script", {"clean.vkp"}, 0, "", clean},
        {"warnings alone", {"warned.vkp"}, 0, "warned.vkp:1:10: warning: ", warned},
        {"warnings as errors", {"-Werror", "warned.vkp"}, 1, "warned.vkp:1:10: error: ", promoted},
        {"a warning turned off", {"-Wno-length-mismatch", "warned.vkp"}, 0, "", unwarned},
        {"turned off and on again", {"-Wno-length-mismatch", "-Wlength-mismatch", "warned.vkp"}, 0, "warned.vkp:1:10",
         warned},
        {"an error", {"wrong.vkp", "clean.vkp"}, 1, "wrong.vkp:1:17: error: ", wrong + clean},
        {"quiet", {"--quiet", "clean.vkp"}, 0, "", ""},
        {"a missing file does not stop the others", {"missing.vkp", "wrong.vkp"}, 2, "wrong.vkp:1:17",
         "dravik-check: cannot read missing.vkp: No such file or directory\n" + wrong},
        {"a directory", {"folder"}, 2, "", "dravik-check: cannot read folder: it is a directory\n"},
        {"an unknown check", {"-Wno-frobnicate", "clean.vkp"}, 2, "",
         usage_hint("no check is named 'frobnicate' in -Wno-frobnicate")},
        {"an unknown option", {"--frobnicate", "clean.vkp"}, 2, "",
         usage_hint("unknown option '--frobnicate'")},
        {"no script", {}, 2, "", usage_hint("no script named")},
        {"--help", {"--help"}, 0, "usage: dravik-check [options] file.vkp [file2.vkp ...]\n", ""},
        {"--version", {"--version"}, 0, "dravik-check " DRAVIK_VERSION "\n", ""},
        {"a file named after --", {"--", "-Werror"}, 2, "",
         "dravik-check: cannot read -Werror: No such file or directory\n"},
    };
    for (const status_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::run_result r = test::run(checker, c.args, dir.root);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
        if (c.out[0] == '\0') {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(r.err, c.err);
    }
}

#if !defined(_WIN32)
TEST(dravik_check_linux, a_script_on_standard_input)
{
    test::temp_dir dir;
    test::write_file(dir.path("in.vkp"), "00001000: 0102 0G04\r\n");
    test::run_result r = test::run("/bin/sh", {"-c", "exec \"$0\" - <in.vkp", checker}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 17), "<stdin>:1:17: err");
}

/* The terminal that the checker's standard output goes to, for the run
** below. */
int terminal = -1;
void output_to_terminal() { dup2(terminal, 1); }

/* What the checker writes on a terminal, with `env` added. */
std::string on_a_terminal(const std::string &cwd, const std::vector<std::string> &env)
{
    int master = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return "no terminal: " + std::string(std::strerror(errno));
    test::run_result r = test::run(checker, {"wrong.vkp"}, cwd, env, output_to_terminal);
    close(terminal);
    std::string shown;
    char chunk[4096];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0) {
        ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            break;
        shown.append(chunk, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_EQ(r.status, 1);
    return shown;
}

TEST(dravik_check_linux, colour_only_on_a_terminal_and_never_under_no_color)
{
    test::temp_dir dir;
    test::write_file(dir.path("wrong.vkp"), "00001000: 0102 0G04\r\n");
    EXPECT_EQ(test::run(checker, {"wrong.vkp"}, dir.root).out.find('\033'), std::string::npos);
    std::string coloured = on_a_terminal(dir.root, {});
    EXPECT_NE(coloured.find("\033[1;31merror:"), std::string::npos) << coloured;
    std::string plain = on_a_terminal(dir.root, {"NO_COLOR="});
    EXPECT_NE(plain.find("wrong.vkp:1:17: error:"), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
}

/* The user that the run below becomes, and the run's setup: that user,
** allowed one process, which its own program already is, so that the
** system refuses it every thread.  The user is changed first: a process
** limit in force as the user changes would refuse the program itself. */
uid_t limited_user = 0;
gid_t limited_group = 0;
void as_user_without_threads()
{
    rlimit one{1, 1};
    if (setgroups(0, nullptr) != 0 || setgid(limited_group) != 0 || setuid(limited_user) != 0 ||
        setrlimit(RLIMIT_NPROC, &one) != 0)
        _exit(125);
}

/* A script of more than 1 MiB (the size from which the checker splits
** its work over threads), with findings all through it when `wrong`. */
std::string large_script(bool wrong)
{
    std::string script;
    char line[64];
    for (unsigned i = 0; i < 70000; ++i) {
        std::snprintf(line, sizeof line, "%08X: %02X %02X\r\n", 0x1000 + 2 * i, i & 0xFF, (i * 7) & 0xFF);
        script += line;
        if (wrong && i % 5000 == 0)
            script += "00000010: 0g 01\n;: 01 02\r\n0000: 0102 03\r\n";
    }
    return script;
}

TEST(dravik_check_linux, the_same_output_when_no_thread_can_be_had)
{
    if (geteuid() != 0)
        DRAVIK_SKIP("only root can run the checker as another user with a process limit");
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        DRAVIK_SKIP("there is no user nobody to run the checker as");
    limited_user = nobody->pw_uid;
    limited_group = nobody->pw_gid;
    test::temp_dir dir;
    ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0);
    /* LeakSanitizer's check at the exit needs a thread of its own. */
    const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};

    test::run_result limited = test::run("/bin/sh", {"-c", "(exit 0) 2>/dev/null && echo forked"}, dir.root, env,
                                         as_user_without_threads);
    ASSERT_NE(limited.status, 125) << "the user or the limit could not be set";
    ASSERT_EQ(limited.out, "") << "the limit lets a new process start";

    const struct {
        std::vector<std::string> args;
        const char *name;
        int status;
        bool wrong;
    } cases[] = {
        {{"clean.vkp"}, "clean.vkp", 0, false},
        {{"wrong.vkp"}, "wrong.vkp", 1, true},
        {{"--listing", "wrong.vkp"}, "wrong.vkp", 1, true},
        {{"--format=json", "wrong.vkp"}, "wrong.vkp", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        test::write_file(dir.path(c.name), large_script(c.wrong));
        ASSERT_EQ(chmod(dir.path(c.name).c_str(), 0644), 0);
        test::run_result usual = test::run(checker, c.args, dir.root, env);
        EXPECT_EQ(usual.status, c.status);
        EXPECT_NE(usual.err, "");
        test::run_result without = test::run(checker, c.args, dir.root, env, as_user_without_threads);
        EXPECT_EQ(without.status, usual.status);
        EXPECT_TRUE(without.out == usual.out);
        EXPECT_EQ(without.err, usual.err);
    }
}

#endif

} // namespace
