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
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "dravik_version.h"
#include "support.h"

namespace {

const std::string checker = DRAVIK_CHECK_BINARY;
const std::string patcher = DRAVIK_PATCH_BINARY;
const std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";
// One line serves all three forms, since the choice of form changes standard output alone.
const std::string summary = "backlight.vkp: 4 patch lines, 21 bytes (apply), 19 bytes (restore), 3 errors, 0 warnings\n";

TEST(dravik_check, the_example_in_each_form)
{
    test::temp_dir dir;
    // The example is copied rather than named by its path, because the checker prints the name it
    // was given and the golden files hold the bare one.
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
        // The example has 3 errors, so even a complete and correct report ends with status 1.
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
    test::write_file(dir.path("warned.vkp"), "#pragma enable old_equal_ff\r\n0001: 01 02\r\n");
    test::write_file(dir.path("wrong.vkp"), "00001000: 0102 0G04\r\n");
    std::filesystem::create_directory(dir.path("folder"));
    const std::string clean = "clean.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 0 errors, 0 warnings\n";
    const std::string warned = "warned.vkp: 1 patch line, 1 byte (apply), 1 byte (restore), 0 errors, 1 warning\n";
    const std::string promoted = "warned.vkp: 1 patch line, 1 byte (apply), 1 byte (restore), 1 error, 0 warnings\n";
    const std::string unwarned = "warned.vkp: 1 patch line, 1 byte (apply), 1 byte (restore), 0 errors, 0 warnings\n";
    const std::string wrong = "wrong.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 1 error, 0 warnings\n";
    const status_case cases[] = {
        {"a clean script", {"clean.vkp"}, 0, "", clean},
        {"warnings alone", {"warned.vkp"}, 0, "warned.vkp:2:10: warning: ", warned},
        {"warnings as errors", {"-Werror", "warned.vkp"}, 1, "warned.vkp:2:10: error: ", promoted},
        {"a warning turned off", {"-Wno-ignored-field", "warned.vkp"}, 0, "", unwarned},
        {"turned off and on again", {"-Wno-ignored-field", "-Wignored-field", "warned.vkp"}, 0, "warned.vkp:2:10",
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

/* Findings that a disable comment silences are not counted: the status
** and the summary are those of a clean script, in dravik-patch too; a
** conflict is silenced by a comment in the later script's line, and a
** name of conflict is judged only when the scripts are checked together. */
TEST(dravik_check, disable_comments_and_the_exit_status)
{
    test::temp_dir dir;
    test::write_file(dir.path("s.vkp"), "; dravik-check disable-file=lower-case-digit\r\n00000000: 0a02 0304\r\n");
    test::write_file(dir.path("a.vkp"), "00002000: 0102 0304\r\n");
    test::write_file(dir.path("b.vkp"), "00000000: 00 00\r\n; dravik-check disable=conflict\r\n00002001: 0203 0506\r\n");
    test::write_file(dir.path("img.bin"), std::string("\0\x02\0\0", 4));
    test::run_result r = test::run(checker, {"s.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "s.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 0 errors, 0 warnings\n");
    test::write_file(dir.path("u.vkp"), "; dravik-check disable-file=bare-cr\r\n00000000: 00 01\r\n");
    r = test::run(checker, {"--format=json", "-q", "u.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"file\":\"u.vkp\",\"line\":1,\"column\":29,\"end_column\":36,\"severity\":\"warning\","
                     "\"name\":\"unused-disable\",\"message\":\"'bare-cr' is disabled for the whole file, "
                     "which has no such finding: the comment silences nothing\"}\n"
                     "{\"summary\":{\"files\":1,\"errors\":0,\"warnings\":1,\"notes\":0,\"unreported\":0}}\n");
    r = test::run(patcher, {"--dry-run", "img.bin", "s.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    r = test::run(checker, {"-q", "--together", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = test::run(checker, {"-q", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = test::run(checker, {"-q", "--together", "b.vkp", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 25), "b.vkp:2:24: warning: 'con");
}

/* A script of `lines` patch lines, each with two lower-case fields of
** `pairs` digit pairs: four findings a line for one pair. */
std::string lower_case_script(std::size_t lines, std::size_t pairs)
{
    std::string field;
    for (std::size_t i = 0; i < pairs; ++i)
        field += "ab";
    std::string script;
    char location[16];
    for (std::size_t i = 0; i < lines; ++i) {
        std::snprintf(location, sizeof location, "%08zX: ", i * pairs);
        script += location;
        script += field;
        script += ' ';
        script += field;
        script += "\r\n";
    }
    return script;
}

/* The first `count` lines of `text`. */
std::string first_lines(const std::string &text, std::size_t count)
{
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t lf = text.find('\n', end);
        if (lf == std::string::npos)
            return text;
        end = lf + 1;
    }
    return text.substr(0, end);
}

/* At most --max-findings=N findings are shown (1000 unless told), the
** first ones, as the whole list has them; how many more there were is
** said on standard error, and the summary and the status count them. */
TEST(dravik_check, at_most_max_findings_are_shown_and_the_rest_counted)
{
    test::temp_dir dir;
    test::write_file(dir.path("low.vkp"), lower_case_script(400, 1) + "00010000: 01 0G\r\n");
    const std::string counts = "low.vkp: 401 patch lines, 401 bytes (apply), 401 bytes (restore), 1601 errors, 0 warnings\n";
    test::run_result all = test::run(checker, {"--max-findings=0", "low.vkp"}, dir.root);
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, counts);
    struct limit_case {
        std::vector<std::string> options;
        std::size_t shown;
        std::string err;
    } cases[] = {
        {{}, 1000, "low.vkp: 601 more findings not shown (--max-findings=1000; 0 shows all)\n" + counts},
        {{"--max-findings=3"}, 3, "low.vkp: 1598 more findings not shown (--max-findings=3; 0 shows all)\n" + counts},
        {{"--max-findings=1601"}, 1601, counts},
        {{"--max-findings", "1", "-q"}, 1, "low.vkp: 1600 more findings not shown (--max-findings=1; 0 shows all)\n"},
    };
    for (const limit_case &c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back("low.vkp");
        SCOPED_TRACE(args.front());
        test::run_result r = test::run(checker, args, dir.root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        /* Four lines a finding: the message, the line, the caret and the
        ** fix-it of a lower-case digit. */
        EXPECT_TRUE(r.out == first_lines(all.out, 4 * c.shown));
    }
    /* A check turned off leaves room for the others, and its findings are
    ** not counted. */
    test::run_result others = test::run(checker, {"--max-findings=5", "-Wno-lower-case-digit", "low.vkp"}, dir.root);
    EXPECT_EQ(others.status, 1);
    EXPECT_EQ(others.err, "low.vkp: 401 patch lines, 401 bytes (apply), 401 bytes (restore), 1 error, 0 warnings\n");
    EXPECT_EQ(others.out, "low.vkp:401:15: error: 'G' is not a hexadecimal digit: it reads as 0 [-Wnon-digit]\n"
                          "00010000: 01 0G\n              ^\n");
    test::run_result wrong = test::run(checker, {"--max-findings=-1", "low.vkp"}, dir.root);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "dravik-check: option '--max-findings' takes a number, not '-1'\n"
                         "Try 'dravik-check --help' for more.\n");
}

/* The lines of `text` that follow its first: a finding's echo and caret,
** whatever its message says. */
std::string after_first_line(const std::string &text) { return text.substr(text.find('\n') + 1); }

/* A script's comment in UTF-8 and in code page 1251, echoed decoded by
** default and as the encoding named; the column counts bytes, the caret
** the characters a terminal shows.  The listing shows its lines alike. */
TEST(dravik_check, script_text_shown_decoded)
{
    test::temp_dir dir;
    test::write_file(dir.path("u.vkp"), "; Прошивка\r\n/* Жук */ 00000001: 01 02\r\n");
    test::write_file(dir.path("w.vkp"), "; \xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE0\r\n/* \xC6\xF3\xEA */ 00000001: 01 02\r\n");
    const std::string caret = "                  ^\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *head; /* what the finding's first line begins with */
        std::string echo;
    } cases[] = {
        {"UTF-8", {"u.vkp"}, "u.vkp:2:22: error: ", "/* Жук */ 00000001: 01 02\n" + caret},
        {"code page 1251", {"w.vkp"}, "w.vkp:2:19: error: ", "/* Жук */ 00000001: 01 02\n" + caret},
        {"UTF-8 named", {"--encoding=utf-8", "w.vkp"}, "w.vkp:2:19: error: ",
         "/* <C6><F3><EA> */ 00000001: 01 02\n" + std::string(27, ' ') + "^\n"},
        {"code page 1251 named", {"--encoding", "cp1251", "u.vkp"}, "u.vkp:2:22: error: ",
         "/* Р–СѓРє */ 00000001: 01 02\n" + std::string(21, ' ') + "^\n"},
        {"auto named", {"--encoding=auto", "w.vkp"}, "w.vkp:2:19: error: ", "/* Жук */ 00000001: 01 02\n" + caret},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.emplace_back("-q");
        test::run_result r = test::run(checker, args, dir.root);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.substr(0, std::strlen(c.head)), c.head);
        EXPECT_EQ(after_first_line(r.out), c.echo);
        EXPECT_EQ(r.err, "");
    }
    for (const char *name : {"u.vkp", "w.vkp"}) {
        SCOPED_TRACE(name);
        test::run_result r = test::run(checker, {"--listing", "-q", name}, dir.root);
        const std::string head = std::string(name) + ":\n     1  ; Прошивка\n        comment\n";
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        EXPECT_NE(r.out.find("\n     2  /* Жук */ 00000001: 01 02\n"), std::string::npos);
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
// The callback takes no arguments, which is why the descriptor is kept outside the function that
// opens it.
void output_to_terminal() { dup2(terminal, 1); }

/* What the checker writes on a terminal, with `env` added. */
std::string on_a_terminal(const std::string &cwd, const std::vector<std::string> &env,
                          const std::vector<std::string> &options = {})
{
    int master = -1;
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0)
        return "no terminal: " + std::string(std::strerror(errno));
    std::vector<std::string> args = options;
    args.push_back("wrong.vkp");
    test::run_result r = test::run(checker, args, cwd, env, output_to_terminal);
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
    /* A terminal that says it shows no colour. */
    std::string dumb = on_a_terminal(dir.root, {"TERM=dumb"});
    EXPECT_NE(dumb.find("wrong.vkp:1:17: error:"), std::string::npos) << dumb;
    EXPECT_EQ(dumb.find('\033'), std::string::npos) << dumb;
    EXPECT_NE(on_a_terminal(dir.root, {"TERM=dumb"}, {"--color=always"}).find("\033[1;31merror:"), std::string::npos);
}

/* --color: always writes the escape sequences whatever the output and
** NO_COLOR, never writes none even on a terminal, auto is the default. */
TEST(dravik_check_linux, color_always_never_and_auto)
{
    test::temp_dir dir;
    test::write_file(dir.path("wrong.vkp"), "00001000: 0102 0G04\r\n");
    const std::string coloured = "\033[1mwrong.vkp:1:17: \033[1;31merror:\033[0m\033[1m 'G' is not a hexadecimal digit: "
                                 "it reads as 0 [-Wnon-digit]\033[0m\n00001000: 0102 0G04\n"
                                 "                \033[1;32m^\033[0m\n";
    const std::string plain = "wrong.vkp:1:17: error: 'G' is not a hexadecimal digit: it reads as 0 [-Wnon-digit]\n"
                              "00001000: 0102 0G04\n                ^\n";
    EXPECT_EQ(test::run(checker, {"--color=always", "-q", "wrong.vkp"}, dir.root).out, coloured);
    EXPECT_EQ(test::run(checker, {"--color", "always", "-q", "wrong.vkp"}, dir.root, {"NO_COLOR=1"}).out, coloured);
    EXPECT_EQ(test::run(checker, {"--color=never", "-q", "wrong.vkp"}, dir.root).out, plain);
    EXPECT_EQ(test::run(checker, {"--color=auto", "-q", "wrong.vkp"}, dir.root).out, plain);
    EXPECT_EQ(test::run(checker, {"--color=always", "--format=json", "-q", "wrong.vkp"}, dir.root).out.find('\033'),
              std::string::npos);
    /* On a terminal, which shows a newline as CR LF. */
    std::string never = on_a_terminal(dir.root, {}, {"--color=never"});
    EXPECT_NE(never.find("wrong.vkp:1:17: error:"), std::string::npos) << never;
    EXPECT_EQ(never.find('\033'), std::string::npos) << never;
    std::string automatic = on_a_terminal(dir.root, {}, {"--color=auto"});
    EXPECT_NE(automatic.find("\033[1;31merror:"), std::string::npos) << automatic;
    std::string refused = on_a_terminal(dir.root, {"NO_COLOR="}, {"--color=auto"});
    EXPECT_EQ(refused.find('\033'), std::string::npos) << refused;

    /* dravik-patch colours the findings it prints as the checker does. */
    test::write_file(dir.path("img.bin"), std::string(8, '\0'));
    test::run_result patched = test::run(patcher, {"--color=always", "--dry-run", "img.bin", "wrong.vkp"}, dir.root);
    EXPECT_EQ(patched.err.substr(0, coloured.size()), coloured);
    patched = test::run(patcher, {"--color=never", "--dry-run", "img.bin", "wrong.vkp"}, dir.root);
    EXPECT_EQ(patched.err.substr(0, plain.size()), plain);
    EXPECT_EQ(patched.err.find('\033'), std::string::npos);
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


/* Standard output on a full device, put there in the child. */
void output_to_a_full_device()
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0)
        dup2(fd, 1);
}

/* Output that cannot be written is an error on standard error, status 2,
** whatever the form. */
TEST(dravik_check_linux, output_that_cannot_be_written_is_status_2)
{
    test::temp_dir dir;
    test::write_file(dir.path("backlight.vkp"), test::read_file(examples + "backlight.vkp"));
    const std::string lost = "dravik-check: cannot write standard output: No space left on device\n";
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"--version"}, {"backlight.vkp"}, {"--listing", "backlight.vkp"}, {"--format=json", "backlight.vkp"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.front());
        test::run_result r = test::run(checker, args, dir.root, {}, output_to_a_full_device);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, lost);
    }
}

/* The peak resident size of `program` run with `args` in `cwd`, in
** bytes, from the rusage of its wait; -1 when it did not end with status
** 0 or 1. */
long long peak_of(const std::string &program, const std::vector<std::string> &args, const std::string &cwd)
{
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(cwd.c_str()) != 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

/* The findings kept in memory are bounded: a 16 MiB script of 16 million
** findings peaks below its size and 64 MiB (every finding kept took
** gigabytes).  A bound on memory, not on time. */
TEST(dravik_check_linux, memory_stays_bounded_whatever_the_number_of_findings)
{
    test::temp_dir dir;
    const std::string script = lower_case_script(4096, 1000);
    test::write_file(dir.path("many.vkp"), script);
    long long peak = peak_of(checker, {"many.vkp"}, dir.root);
    ASSERT_GT(peak, 0) << "the run did not end as a check does";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, static_cast<long long>(script.size()) + (64LL << 20));
#endif
}

/* The walks are checked a piece at a time and the lines are not indexed:
** 32 MiB of scripts of short lines (one-byte fields, comments between
** them, lone LFs) peak below their size and 64 MiB (keeping both walks
** and every line's start took some 90 bytes a line: 180 MiB besides the
** script of one-byte lines).  The bare-lf finding's cure, a CR before
** every LF alone, is kept only for as many line ends as the findings
** kept allow; past that the finding has no fix, and takes no room a
** line. */
TEST(dravik_check_linux, memory_stays_bounded_whatever_the_shape)
{
    const struct {
        const char *name;
        const char *line; /* %X: the line's address */
    } shapes[] = {
        {"one-byte lines", "%X: %02X %02X\r\n"},
        {"comments between them", "%X: 01 02\r\n; a\r\n"},
        {"lines ended by LF alone", "%X:%02X\n"},
    };
    for (const auto &shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string script;
        char line[64];
        for (unsigned address = 0; script.size() < (std::size_t{32} << 20); address += 2) {
            std::snprintf(line, sizeof line, shape.line, address, address & 0xFF, ~address & 0xFF);
            script += line;
        }
        test::temp_dir dir;
        test::write_file(dir.path("short.vkp"), script);
        long long peak = peak_of(checker, {"-q", "short.vkp"}, dir.root);
        ASSERT_GT(peak, 0) << "the run did not end as a check does";
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(peak, static_cast<long long>(script.size()) + (64LL << 20));
#endif
    }
}

#if !defined(__SANITIZE_ADDRESS__)
/* The limit on the address space that the child sets before it starts
** the checker. */
rlim_t address_limit = 0;

void limit_address_space()
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_limit;
    setrlimit(RLIMIT_AS, &limit);
}

/* Memory that runs out, at any of several limits on the address space,
** is "out of memory" and status 2, never an abort.  Not in
** AddressSanitizer's builds, whose shadow memory needs more address
** space than the limits; "address_limit" in the name keeps it out of the
** valgrind run for the same reason. */
TEST(dravik_check_linux, memory_out_is_status_2_address_limit)
{
    test::temp_dir dir;
    test::write_file(dir.path("low.vkp"), lower_case_script(650000, 1));
    for (rlim_t mib : {8, 16, 24, 40, 60, 100, 200, 400}) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        address_limit = mib << 20;
        test::run_result r = test::run(checker, {"--max-findings=0", "-q", "low.vkp"}, dir.root, {},
                                       limit_address_space);
        EXPECT_TRUE(r.status == 1 || r.status == 2) << "status " << r.status;
        if (r.status == 2) {
            EXPECT_EQ(r.err, "dravik-check: out of memory\n");
        }
    }
}
#endif

/* Every record of a set of runs read by Python's json module: each
** finding's members in their order, "related" where the finding names
** another line, and the summary last, which counts what was found and
** what the limit left unreported. */
TEST(dravik_check_linux, every_json_record_read_by_a_json_reader)
{
    std::string python = test::find_program("python3");
    if (python.empty())
        DRAVIK_SKIP("no python3");
    test::temp_dir dir;
    test::write_file(dir.path("backlight.vkp"), test::read_file(examples + "backlight.vkp"));
    test::write_file(dir.path("\xCF\xF0.vkp"), "00001000: 0102 0304\r\n00001001: 0203 0405\r\n; dravik-check disable=x\r\n");
    test::write_file(dir.path("a.vkp"), "00001000: 0A0B 0C0D\r\n");
    test::write_file(dir.path("many.vkp"), "00001000: 0a0b 0c0d\r\n00001002: 0a0b 0c0d\r\n");
    const std::vector<std::vector<std::string>> runs = {
        {"backlight.vkp"},
        {"\xCF\xF0.vkp", "missing.vkp"},
        {"--together", "\xCF\xF0.vkp", "a.vkp"},
        {"--max-findings=3", "many.vkp", "backlight.vkp"},
        {"a.vkp"},
    };
    std::string all;
    for (std::vector<std::string> args : runs) {
        args.insert(args.begin(), {"--format=json", "-q"});
        all += test::run(checker, args, dir.root).out;
    }
    test::write_file(dir.path("out.jsonl"), all);
    const char *read_back =
        "import json\n"
        "finding = ['file', 'line', 'column', 'end_column', 'severity', 'name', 'message']\n"
        "for line in open('out.jsonl', encoding='utf-8', errors='surrogateescape'):\n"
        "    r = json.loads(line)\n"
        "    if 'summary' in r:\n"
        "        assert list(r) == ['summary'] and list(r['summary']) == ['files', 'errors', 'warnings', 'notes', "
        "'unreported']\n"
        "        print('summary', *r['summary'].values())\n"
        "        continue\n"
        "    keys = list(r)\n"
        "    assert keys[:7] == finding and keys[7:] in ([], ['related'], ['fix'], ['fix', 'related']), keys\n"
        "    assert r['end_column'] > r['column']\n"
        "    print(r['name'], r['line'], r['column'], r['end_column'],\n"
        "          [(p.get('file', '='), p['line'], p['column']) for p in r.get('related', [])])\n";
    test::run_result back = test::run(python, {"-c", read_back}, dir.root, {"PYTHONIOENCODING=utf-8"});
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.out, "comment-decoded 3 20 21 []\n"
                        "lower-case-digit 5 15 16 []\n"
                        "odd-digits 6 18 19 []\n"
                        "summary 1 3 0 0 0\n"
                        "overlap 2 9 10 [('=', 1, 9)]\n"
                        "unused-disable 3 24 25 []\n"
                        "summary 1 0 2 0 0\n"
                        "overlap 2 9 10 [('=', 1, 9)]\n"
                        "unused-disable 3 24 25 []\n"
                        "conflict 1 9 10 [('\\udccf\\udcf0.vkp', 1, 9)]\n"
                        "conflict 1 9 10 [('\\udccf\\udcf0.vkp', 2, 9)]\n"
                        "summary 2 2 2 0 0\n"
                        "lower-case-digit 1 12 13 []\n"
                        "lower-case-digit 1 14 15 []\n"
                        "lower-case-digit 1 17 18 []\n"
                        "comment-decoded 3 20 21 []\n"
                        "lower-case-digit 5 15 16 []\n"
                        "odd-digits 6 18 19 []\n"
                        "summary 2 11 0 0 5\n"
                        "summary 1 0 0 0 0\n");
}

/* The JSON Lines read back by Python's json module: a UTF-8 name comes
** back as its letters, a name in code page 1251 as its bytes, each one a
** lone surrogate that surrogateescape turns back into it. */
TEST(dravik_check_linux, json_names_read_back_by_a_json_reader)
{
    std::string python = test::find_program("python3");
    if (python.empty())
        DRAVIK_SKIP("no python3");
    test::temp_dir dir;
    const std::string names[] = {"Прошивка.vkp", "\xCF\xF0\xEE.vkp", "a\xD0.vkp", "\"q\\.vkp"};
    std::vector<std::string> args = {"--format=json", "-q"};
    for (const std::string &name : names) {
        test::write_file(dir.path(name), "00001000: 0102 0G04\r\n");
        args.push_back(name);
    }
    test::run_result r = test::run(checker, args, dir.root);
    EXPECT_EQ(r.status, 1);
    test::write_file(dir.path("out.jsonl"), r.out);
    const char *read_back = "import json\n"
                            "for line in open('out.jsonl', encoding='utf-8'):\n"
                            "    record = json.loads(line)\n"
                            "    if 'summary' in record:\n"
                            "        continue\n"
                            "    name = record['file']\n"
                            "    print(name == 'Прошивка.vkp', name.encode('utf-8', 'surrogateescape').hex(' ').upper())\n";
    test::run_result back = test::run(python, {"-c", read_back}, dir.root, {"PYTHONIOENCODING=utf-8"});
    EXPECT_EQ(back.err, "");
    std::string expected;
    for (const std::string &name : names)
        expected += std::string(name == names[0] ? "True " : "False ") + test::hex(name) + "\n";
    EXPECT_EQ(back.out, expected);
}

#endif

} // namespace
