/*
** dravik-check --fix from end to end: the fix-its shown, a script fixed
** to its exact bytes and then checked again, dravik's bytes of it, a
** second run that changes nothing, the diff of --dry-run (applied by
** patch where it is installed), no fix lost to --max-findings, the
** options refused.  What needs the file's identity, a file-size limit or
** the patch program is in dravik_check_fix_linux.
*/
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string checker = DRAVIK_CHECK_BINARY;
const std::string converter = DRAVIK_BINARY;

/* A script with a lower-case digit, a tab, a missing separator, a line of
** space-separated bytes and bare LF line ends, and the same fixed. */
const std::string mistaken = "; handset\n"
                             "00001000: 0a02\t0304\n"
                             "00001002:0506 0708\n"
                             "00001004: 09 0A 0B 0C\n";
const std::string mended = "; handset\r\n"
                           "00001000: 0A02 0304\r\n"
                           "00001002: 0506 0708\r\n"
                           "00001004: 090A 0B0C\r\n";
const std::string clean_summary =
    "a.vkp: 3 patch lines, 6 bytes (apply), 6 bytes (restore), 0 errors, 0 warnings\n";

TEST(dravik_check_fix, fix_its_under_the_caret_lines)
{
    test::temp_dir dir;
    /* The tab puts line 2 out of step, and its field runs on into line 3:
    ** the odd digits there are found only once the tab is fixed. */
    test::write_file(dir.path("a.vkp"), "\xEF\xBB\xBF"
                                        "00001000: 0a02 0304\r\n"
                                        "00001002: 0506\t0708\r\n"
                                        "00001004: 0102 030\r\n");
    test::run_result r = test::run(checker, {"-q", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "a.vkp:1:1: error: the script begins with a UTF-8 byte-order mark: dravik reads its three bytes as text "
              "of line 1, so the line's location is not a hexadecimal address to dravik-patch [-Wbyte-order-mark]\n"
              "<EF><BB><BF>00001000: 0a02 0304\n"
              "^\n"
              "fix-it: remove the byte-order mark\n"
              "a.vkp:1:15: error: 'a' is a lower-case digit: only 0-9 and A-F are digits, so it reads as 0 "
              "[-Wlower-case-digit]\n"
              "<EF><BB><BF>00001000: 0a02 0304\n"
              "                       ^\n"
              "                       A\n"
              "a.vkp:2:15: error: a tab is not a field stop: the field runs on through it, and the tab reads as the "
              "digit 0 [-Wtab]\n"
              "00001002: 0506\t0708\n"
              "              ^\n"
              "fix-it: write one blank for the tab\n");
}

TEST(dravik_check_fix, a_script_fixed_then_checked_again)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), mistaken);
    test::run_result r = test::run(checker, {"--fix", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "a.vkp: fixed 5 findings (lower-case-digit x1, bare-lf x1, separator x1, tab x1, "
                     "spaced-bytes x1)\n" +
                         clean_summary);
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), mended);
    /* Nothing else is left beside it. */
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root), std::filesystem::directory_iterator()), 1);

    /* dravik makes of it the bytes that its writer meant. */
    test::run_result converted = test::run(converter, {"a.vkp"}, dir.root);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(test::read_file(dir.path("a.bin")), std::string("\x03\x04\x07\x08\x0B\x0C", 6));

    /* Fixed once is fixed: a second run finds nothing to fix. */
    test::run_result again = test::run(checker, {"--fix", "a.vkp"}, dir.root);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, clean_summary);
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), mended);
}

TEST(dravik_check_fix, what_is_left_is_reported_as_usual)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), "00001000: 0a02 030\r\n00001002: 0506 0708\r\n");
    test::write_file(dir.path("b.vkp"), "00001000: 0102 0304\r\n");
    test::run_result r = test::run(checker, {"--fix", "a.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a.vkp:1:18: error: '0' is the last of 3 digits, an odd count: it is paired with a CR after "
                     "it, which reads as 0; the byte after the CR is then read as a digit, and line 2 as more of this "
                     "field, up to its first blank [-Wodd-digits]\n"
                     "00001000: 0A02 030\n"
                     "                 ^\n");
    EXPECT_EQ(r.err, "a.vkp: fixed 1 finding (lower-case-digit x1)\n"
                     "a.vkp: 1 patch line, 7 bytes (apply), 4 bytes (restore), 1 error, 0 warnings\n"
                     "b.vkp: 1 patch line, 2 bytes (apply), 2 bytes (restore), 0 errors, 0 warnings\n");
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), "00001000: 0A02 030\r\n00001002: 0506 0708\r\n");
}

/* A check turned off is neither reported nor fixed; a limit on the
** findings shown loses no fix. */
TEST(dravik_check_fix, checks_turned_off_and_the_limit)
{
    test::temp_dir dir;
    std::string many;
    std::string fixed;
    for (int i = 0; i < 1500; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%08X: 0a 0b\n", 0x1000 + i);
        many += line;
        std::snprintf(line, sizeof line, "%08X: 0A 0B\r\n", 0x1000 + i);
        fixed += line;
    }
    test::write_file(dir.path("many.vkp"), many);
    test::run_result r = test::run(checker, {"--fix", "--max-findings=1", "-q", "many.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "many.vkp: fixed 3001 findings (lower-case-digit x3000, bare-lf x1)\n");
    EXPECT_EQ(test::read_file(dir.path("many.vkp")), fixed);

    test::write_file(dir.path("off.vkp"), "00001000: 0a02 0304\n");
    test::run_result off = test::run(checker, {"--fix", "-Wno-bare-lf", "-q", "off.vkp"}, dir.root);
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "off.vkp: fixed 1 finding (lower-case-digit x1)\n");
    EXPECT_EQ(test::read_file(dir.path("off.vkp")), "00001000: 0A02 0304\n");
}

const std::string mistaken_diff = "--- a/a.vkp\n"
                                  "+++ b/a.vkp\n"
                                  "@@ -1,4 +1,4 @@\n"
                                  "-; handset\n"
                                  "-00001000: 0a02\t0304\n"
                                  "-00001002:0506 0708\n"
                                  "-00001004: 09 0A 0B 0C\n"
                                  "+; handset\r\n"
                                  "+00001000: 0A02 0304\r\n"
                                  "+00001002: 0506 0708\r\n"
                                  "+00001004: 090A 0B0C\r\n";

TEST(dravik_check_fix, dry_run_writes_the_diff_and_nothing_else)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), mistaken);
    test::write_file(dir.path("b.vkp"), "00001000: 0102 0304\r\n");
    test::run_result r = test::run(checker, {"--fix", "--dry-run", "b.vkp", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mistaken_diff);
    EXPECT_EQ(r.err, "a.vkp: would fix 5 findings (lower-case-digit x1, bare-lf x1, separator x1, tab x1, "
                     "spaced-bytes x1)\n");
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), mistaken);

    test::run_result nothing = test::run(checker, {"--fix", "--dry-run", "b.vkp"}, dir.root);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "");

    test::run_result missing = test::run(checker, {"--fix", "--dry-run", "b.vkp", "none.vkp"}, dir.root);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "dravik-check: cannot read none.vkp: No such file or directory\n");
}

/* A script named twice is fixed once, in the diff as in the files: its
** second naming finds it as the first fixing leaves it, with nothing to
** do, so that patch applies the diff. */
TEST(dravik_check_fix, a_script_named_twice_is_in_the_diff_once)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), mistaken);
    test::run_result r = test::run(checker, {"--fix", "--dry-run", "a.vkp", "./a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, mistaken_diff);
    EXPECT_EQ(r.err, "a.vkp: would fix 5 findings (lower-case-digit x1, bare-lf x1, separator x1, tab x1, "
                     "spaced-bytes x1)\n");
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), mistaken);
}

TEST(dravik_check_fix, options_that_do_not_go_with_it)
{
    test::temp_dir dir;
    const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--fix", "-"}, "--fix rewrites scripts in place, and standard input (-) cannot be"},
        {{"--dry-run", "a.vkp"}, "--dry-run shows what --fix would change: use it with --fix"},
        {{"--fix", "--dry-run", "--listing", "a.vkp"}, "--fix --dry-run shows a diff, not --listing or --format=json or sarif"},
        {{"--fix", "--dry-run", "--format=json", "a.vkp"},
         "--fix --dry-run shows a diff, not --listing or --format=json or sarif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        test::run_result r = test::run(checker, c.args, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("dravik-check: ") + c.error + "\nTry 'dravik-check --help' for more.\n");
    }
}

/* --help says how to ask for the fixes, in its usage and its options. */
TEST(dravik_check_fix, the_help_names_the_options)
{
    test::temp_dir dir;
    test::run_result r = test::run(checker, {"--help"}, dir.root);
    EXPECT_EQ(r.status, 0);
    for (const char *line : {
             "usage: dravik-check [options] file.vkp [file2.vkp ...]\n"
             "       dravik-check --fix [--dry-run] [options] file.vkp [file2.vkp ...]\n",
             "  --fix            fix the mechanical findings (those that show a fix-it)\n"
             "                   in each script first, rewriting it whole, and tell what\n"
             "                   was fixed; then check it as usual (not standard input)\n"
             "  --dry-run        with --fix: write the fixes as a unified diff on\n"
             "                   standard output instead (patch -p1 applies it), and\n"
             "                   nothing else; status 1 when a script would change\n",
             "not be read (or, with --fix, saved), memory ran out, standard output could\n"
             "not be written, or an option is wrong.\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

#if !defined(_WIN32)

/* The file's identity and its modification time, to the nanosecond. */
struct identity {
    ino_t inode;
    long long seconds;
    long nanoseconds;
};
identity identity_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

TEST(dravik_check_fix_linux, a_script_with_nothing_mechanical_is_not_rewritten)
{
    test::temp_dir dir;
    const std::string script = "00001000: 0102 030\r\n00001002: 0506 0708 090A\r\n";
    test::write_file(dir.path("a.vkp"), script);
    /* An old time, which a rewrite could not keep. */
    struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.path("a.vkp").c_str(), times, 0), 0);
    const identity before = identity_of(dir.path("a.vkp"));
    test::run_result r = test::run(checker, {"--fix", "-q", "a.vkp"}, dir.root);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const identity after = identity_of(dir.path("a.vkp"));
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.seconds, 1000000000);
    EXPECT_EQ(after.nanoseconds, 5);
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), script);
}

/* A limit that the script's new file reaches and the run's reports (in
** files, where the tests take them) do not. */
void limit_file_size()
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 8192;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(dravik_check_fix_linux, a_failed_save_leaves_the_script_as_it_was)
{
    test::temp_dir dir;
    std::string many_lf;
    for (int i = 0; i < 2000; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, "%08X: 0102 0304\n", 0x1000 + 2 * i);
        many_lf += line;
    }
    test::write_file(dir.path("a.vkp"), many_lf);
    const identity before = identity_of(dir.path("a.vkp"));
    test::run_result r = test::run(checker, {"--fix", "-q", "a.vkp"}, dir.root, {}, limit_file_size);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "dravik-check: cannot write a.vkp: writing its new file failed: File too large; it is as it was\n");
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), many_lf);
    EXPECT_EQ(identity_of(dir.path("a.vkp")).inode, before.inode);
    /* The script is then checked as it is. */
    EXPECT_NE(r.out.find("[-Wbare-lf]"), std::string::npos);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.root))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.vkp"});
}

/* The dry run's diff is what diff -u writes between the script and its
** --fix, and patch -p1 applies it to give that text. */
TEST(dravik_check_fix_linux, the_dry_run_diff_is_what_patch_applies)
{
    test::temp_dir dir;
    std::filesystem::create_directories(dir.path("a"));
    std::filesystem::create_directories(dir.path("b"));
    std::string script;
    for (int i = 0; i < 30; ++i) {
        char line[40];
        std::snprintf(line, sizeof line, i % 11 == 3 ? "%08X: 0a 0b\r\n" : "%08X: 0102 0304\r\n", 0x1000 + 4 * i);
        script += line;
    }
    script += "00002000: 01 02 03 04\r00002004: 05 06";
    test::write_file(dir.path("a/a.vkp"), script);
    test::write_file(dir.path("b/a.vkp"), script);
    test::write_file(dir.path("a.vkp"), script);
    test::run_result dry = test::run(checker, {"--fix", "--dry-run", "a.vkp"}, dir.root);
    EXPECT_EQ(dry.status, 1);
    test::run_result fixed = test::run(checker, {"--fix", "-q", "b/a.vkp"}, dir.root);
    EXPECT_EQ(fixed.status, 0);

    test::run_result diff = test::run("/usr/bin/diff", {"-u", "a/a.vkp", "b/a.vkp"}, dir.root);
    if (diff.status == 1) {
        /* Past the two lines of names and times, the same hunks. */
        auto hunks = [](const std::string &d) { return d.substr(d.find("\n@@") + 1); };
        EXPECT_EQ(hunks(dry.out), hunks(diff.out));
    }
    if (!test::exists("/usr/bin/patch"))
        GTEST_SKIP() << "no patch program";
    test::write_file(dir.path("fix.diff"), dry.out);
    test::run_result patched = test::run("/bin/sh", {"-c", "patch -p1 -s < fix.diff"}, dir.root);
    EXPECT_EQ(patched.status, 0) << patched.out << patched.err;
    EXPECT_EQ(test::read_file(dir.path("a.vkp")), test::read_file(dir.path("b/a.vkp")));
}

#endif

} // namespace
