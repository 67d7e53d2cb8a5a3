/*
** The three programs on Windows as its users name files: names with
** letters that no 8-bit code page holds beside names that a code page's
** "best fit" would take them for, Cyrillic names, names outside every
** code page, reserved device names, paths longer than the system's
** 260-character limit, and wildcard patterns.  Every run is the built
** program started with a UTF-16 command line (run() in support_windows),
** and the exact bytes of its messages are compared: redirected, a name
** in a message of dravik is in code page 1251 where each of its letters
** has a place there, else in UTF-8.
*/
#include <cstdlib>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "diagnostics.h"
#include "support.h"
#include "wholefile.h"

namespace {

const std::string dravik_binary = DRAVIK_BINARY;
const std::string check_binary = DRAVIK_CHECK_BINARY;
const std::string patch_binary = DRAVIK_PATCH_BINARY;

/* One patch line that puts the byte `value` (two hex digits) at 0. */
std::string one_line(const std::string &value) { return "0000: 00 " + value + "\r\n"; }

/* dravik's report of a saved output, with `name` as the bytes given. */
std::string created_bytes(const std::string &name) { return test::cp1251("\nФайл  ") + name + test::cp1251("  создан. "); }
std::string cannot_open_bytes(const std::string &name) { return test::cp1251("\nНе могу открыть файл  ") + name + " "; }

/* dravik-check's summary line of a script of one patch line. */
std::string summary(const std::string &name)
{
    return name + ": 1 patch line, 1 byte (apply), 1 byte (restore), 0 errors, 0 warnings\n";
}

/* A name as dravik's messages show it redirected. */
struct shown_name {
    const char *name;  /* UTF-8 */
    const char *shown; /* what the message holds: "" for the name in code page 1251 */
};

/* Names side by side that an 8-bit code page would take for one another,
** Cyrillic names, and names that no ANSI code page holds. */
const shown_name names[] = {
    {"fw-u", "fw-u"},
    {"fw-\xC3\xBC", "fw-\xC3\xBC"}, /* u with an umlaut: not in code page 1251 */
    {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB", ""},                       /* Cyrillic "fajl" */
    {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},         /* two CJK ideographs */
    {"smile \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80"},             /* an emoji, outside the BMP */
};

std::string shown(const shown_name &n, const std::string &suffix)
{
    return *n.shown == '\0' ? test::cp1251(n.name + suffix) : n.shown + suffix;
}

TEST(windows_names, each_program_opens_exactly_the_file_named)
{
    test::temp_dir dir;
    for (std::size_t i = 0; i < std::size(names); ++i)
        test::write_file(dir.path(std::string(names[i].name) + ".vkp"), one_line("0" + std::to_string(i + 1)));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const shown_name &n = names[i];
        SCOPED_TRACE(n.name);
        test::run_result r = test::run(dravik_binary, {std::string(n.name) + ".vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, created_bytes(shown(n, ".bin")));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(test::read_file(dir.path(std::string(n.name) + ".bin")), std::string(1, static_cast<char>(i + 1)));

        r = test::run(check_binary, {std::string(n.name) + ".vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, summary(std::string(n.name) + ".vkp"));

        const std::string image = std::string(n.name) + ".img";
        test::write_file(dir.path(image), std::string(4, '\0'));
        test::write_file(dir.path("put.vkp"), "0002: 00 " + std::to_string(41 + i) + "\r\n");
        r = test::run(patch_binary, {image, "put.vkp"}, dir.root);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "put.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n"
                         "dravik-patch: wrote " + image + "\n");
    }
    /* Each image holds its own byte alone: none was taken for another. */
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i].name);
        std::string expected(4, '\0');
        expected[2] = static_cast<char>(std::stoi(std::to_string(41 + i), nullptr, 16));
        EXPECT_EQ(test::read_file(dir.path(std::string(names[i].name) + ".img")), expected);
    }
}

TEST(windows_names, a_name_that_is_not_there_is_shown_as_it_is)
{
    test::temp_dir dir;
    test::write_file(dir.path("fw-u.vkp"), one_line("01"));
    test::run_result r = test::run(dravik_binary, {"fw-\xC3\xBC.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, cannot_open_bytes("fw-\xC3\xBC.vkp"));
    EXPECT_FALSE(test::exists(dir.path("fw-u.bin")));

    r = test::run(dravik_binary, {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, test::cannot_open("файл.vkp"));

    r = test::run(check_binary, {"fw-\xC3\xBC.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-check: cannot read fw-\xC3\xBC.vkp: No such file or directory\n");
}

/* The command line is split as the C runtime splits it: quotes,
** backslashes before them and blanks inside them come through as the
** argument was given (the support quotes each as the runtime reads it). */
TEST(windows_names, arguments_reach_the_program_as_given)
{
    const char *const values[] = {"a\"b", "a\\b", "a\\\\\"b", "\"", "a b", "\\\\", "tab\there", "x\\", "\xD0\xB4 \"\xD0\xB4\""};
    test::temp_dir dir;
    for (const char *value : values) {
        SCOPED_TRACE(value);
        test::run_result r = test::run(check_binary, {std::string("--format=") + value}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  "dravik-check: unknown format '" + printable(value) + "' (text, json or sarif)");
    }
}

/* A name that is not UTF-8 is read in the ANSI code page, as the 8-bit
** calls read it: a program of the text library's users may pass on its
** own arguments. */
TEST(windows_names, a_name_that_is_not_utf8_is_read_in_the_ansi_code_page)
{
    test::temp_dir dir;
    const std::string utf8 = dir.path("ansi-\xC3\xBC.txt"); /* u with an umlaut */
    test::write_file(utf8, "bytes");
    std::wstring wide = test::system_path(utf8);
    BOOL lost = FALSE;
    char ansi[1024];
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, ansi, sizeof ansi, nullptr, &lost);
    if (length <= 0 || lost || GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no u with an umlaut";
    ASSERT_NE(std::string(ansi), utf8);
    std::size_t size = 0;
    char *block = read_whole_file(ansi, 0, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, size), "bytes");
    std::free(block);
}

/* The last four characters of a name give way to ".bin", counted as
** characters, never as bytes, so that none is cut in two; a name whose
** own part has fewer has ".bin" put after it. */
TEST(windows_names, the_output_name_takes_the_place_of_four_characters)
{
    struct output_case {
        const char *script;
        const char *output;
        const char *shown; /* the output's name in the report */
    } const cases[] = {
        /* "ab." and three Cyrillic letters */
        {"ab.\xD0\xB2\xD0\xBA\xD0\xBF", "ab.bin", "ab.bin"},
        /* p, the euro sign, a, b */
        {"p\xE2\x82\xAC" "ab", ".bin", ".bin"},
        /* the euro sign is 0x88 in code page 1251 */
        {"x\xE2\x82\xAC" "yz.vkp", "x\xE2\x82\xAC" "yz.bin", "x\x88yz.bin"},
        /* two characters: ".bin" after them */
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80.vkp", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80.bin",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80.bin"},
    };
    test::temp_dir dir;
    for (const output_case &c : cases) {
        SCOPED_TRACE(c.script);
        test::write_file(dir.path(c.script), one_line("07"));
        test::run_result r = test::run(dravik_binary, {c.script}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, created_bytes(c.shown));
        EXPECT_EQ(test::read_file(dir.path(c.output)), "\x07");
    }
}

/* A reserved device name, with or without an extension, in any letter
** case and in any folder, is refused as a script or an image with the
** message of a file that cannot be opened: no port is opened or read. */
TEST(windows_devices, are_refused_as_scripts_and_images)
{
    const char *const devices[] = {"CON",     "nul",       "aux.vkp",     "Com1.vkp", "lpt9.txt",
                                   "PRN.a.b", "sub\\AUX.vkp", "sub/con.vkp", "COM7 .vkp", "\\\\.\\NUL"};
    test::temp_dir dir;
    test::write_file(dir.path("fw.img"), std::string(4, '\0'));
    test::write_file(dir.path("fw.vkp"), one_line("01"));
    for (const char *device : devices) {
        SCOPED_TRACE(device);
        test::run_result r = test::run(dravik_binary, {device}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, test::cannot_open(device));

        r = test::run(check_binary, {device}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("dravik-check: cannot read ") + device + ": No such device\n");

        r = test::run(patch_binary, {"fw.img", device}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("dravik-patch: cannot read ") + device + ": No such device\n");

        r = test::run(patch_binary, {device, "fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("dravik-patch: cannot read ") + device + ": No such device\n");
    }
    EXPECT_EQ(test::read_file(dir.path("fw.img")), std::string(4, '\0'));
}

/* As an output, NUL takes the bytes and drops them, as /dev/null does;
** any other device is refused, and the report says so. */
TEST(windows_devices, as_outputs)
{
    test::temp_dir dir;
    test::write_file(dir.path("fw.img"), std::string(4, '\0'));
    test::write_file(dir.path("fw.vkp"), one_line("01"));
    const std::string applied = "fw.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n";
    test::run_result r = test::run(patch_binary, {"-o", "NUL", "fw.img", "fw.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, applied + "dravik-patch: wrote NUL\n");
    r = test::run(patch_binary, {"--export", "ihex", "-o", "nul.hex", "fw.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "fw.vkp: exported 1, invalid 0, bytes 1\ndravik-patch: wrote nul.hex\n");
    for (const char *device : {"COM1", "aux.bin", "sub\\LPT2.img", "CON", "PRN"}) {
        SCOPED_TRACE(device);
        r = test::run(patch_binary, {"-o", device, "fw.img", "fw.vkp"}, dir.root);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, applied + "dravik-patch: cannot write " + device +
                             ": no new file can be made beside it: No such device; it is as it was\n");
    }
    EXPECT_EQ(test::read_file(dir.path("fw.img")), std::string(4, '\0'));
}

/* A folder of `depth` levels of 100-character names under `root`, made
** with the long form of its path; its path (UTF-8, '/' between parts). */
std::string deep_folder(const std::string &root, int depth)
{
    std::string path = root;
    for (int i = 0; i < depth; ++i) {
        path += "/" + std::string(96, static_cast<char>('a' + i)) + "\xD0\xB4\xD0\xB8";
        if (CreateDirectoryW(test::system_path(path).c_str(), nullptr) == 0)
            ADD_FAILURE() << "CreateDirectoryW " << GetLastError();
    }
    return path;
}

/* Remove what deep_folder made, and the files in its deepest folder. */
void remove_deep(const std::string &root, int depth, const std::vector<std::string> &files)
{
    std::vector<std::string> folders;
    std::string path = root;
    for (int i = 0; i < depth; ++i)
        folders.push_back(path += "/" + std::string(96, static_cast<char>('a' + i)) + "\xD0\xB4\xD0\xB8");
    for (const std::string &file : files)
        DeleteFileW(test::system_path(path + "/" + file).c_str());
    for (auto at = folders.rbegin(); at != folders.rend(); ++at)
        RemoveDirectoryW(test::system_path(*at).c_str());
}

/* Paths far past 260 characters, absolute and relative, for each program
** and the save's new file beside its output. */
TEST(windows_long_paths, work_for_every_program)
{
    test::temp_dir dir;
    const int depth = 6;
    std::string deep = deep_folder(dir.root, depth);
    ASSERT_GT(deep.size(), 600U);
    test::write_file(deep + "/fix.vkp", one_line("05"));
    test::write_file(deep + "/fw.img", std::string(4, '\0'));

    std::string script = deep + "/fix.vkp";
    test::run_result r = test::run(dravik_binary, {script}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, created_bytes(test::cp1251(deep + "/fix.bin")));
    EXPECT_EQ(test::read_file(deep + "/fix.bin"), "\x05");
    /* Again, over the output that is there now. */
    r = test::run(dravik_binary, {"0", script}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_file(deep + "/fix.bin"), std::string(1, '\0'));

    std::string relative = deep.substr(dir.root.size() + 1) + "/fix.vkp";
    r = test::run(check_binary, {relative}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, summary(relative));

    std::string image = deep + "/fw.img";
    r = test::run(patch_binary, {image, script}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(image), std::string("\x05\0\0\0", 4));
    r = test::run(patch_binary, {"-o", deep + "/out.img", "-R", image, script}, dir.root);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(deep + "/out.img"), std::string(4, '\0'));
    remove_deep(dir.root, depth, {"fix.vkp", "fix.bin", "fw.img", "out.img"});
}

/* File names near the longest that one part of a path may be (255
** characters on Windows; 255 bytes on the Linux file systems under Wine):
** the new file beside the output, named after it, is kept short enough,
** and a character of the name is never cut in two for it. */
TEST(windows_long_paths, a_long_file_name_is_saved)
{
    std::string cyrillic = "x";
    for (int i = 0; i < 120; ++i)
        cyrillic += "\xD0\xB4"; /* a Cyrillic letter: two bytes, one character */
    for (const std::string &stem : {std::string(246, 'n'), cyrillic}) {
        SCOPED_TRACE(stem.size());
        test::temp_dir dir;
        test::write_file(dir.path(stem + ".vkp"), one_line("09"));
        test::write_file(dir.path(stem + ".bin"), "old");
        test::run_result r = test::run(dravik_binary, {stem + ".vkp"}, dir.root);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, created_bytes(test::cp1251(stem + ".bin")));
        EXPECT_EQ(test::read_file(dir.path(stem + ".bin")), "\x09");
    }
}

/* A pattern stands for the files it matches, in name order, letter case
** aside, with its folder before each; a quoted one, or one that matches
** nothing, is a name, which no file has. */
TEST(windows_wildcards, expand_in_name_order)
{
    test::temp_dir dir;
    CreateDirectoryW(test::system_path(dir.path("sub")).c_str(), nullptr);
    for (const char *name : {"b.vkp", "a.vkp", "C.vkp", "x.txt", "sub/d.vkp", "sub/e.vkp"})
        test::write_file(dir.path(name), one_line("01"));
    test::run_result r = test::run(dravik_binary, {"*.vkp", "sub/?.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, created_bytes("a.bin") + created_bytes("b.bin") + created_bytes("C.bin") +
                         created_bytes("sub/d.bin") + created_bytes("sub/e.bin"));

    r = test::run(check_binary, {"-q", "?.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    r = test::run(check_binary, {"[a-z].vkp", "*.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-check: cannot read [a-z].vkp: No such file or directory\n" + summary("a.vkp") +
                         summary("b.vkp") + summary("C.vkp"));

    test::write_file(dir.path("fw.img"), std::string(4, '\0'));
    r = test::run(patch_binary, {"fw.img", "*.vkp"}, dir.root);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "a.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n");

    r = test::run(dravik_binary, {"*.zz"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, test::cannot_open("*.zz"));
    /* A quoted pattern is a name (the blank makes the support quote it). */
    r = test::run(dravik_binary, {"x *.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, test::cannot_open("x *.vkp"));
    r = test::run(patch_binary, {"fw.img", "q*.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravik-patch: cannot read q*.vkp: No such file or directory\n");
}

} // namespace
