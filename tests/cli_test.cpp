/*
** dravik from end to end: the built binary run in a temporary directory,
** one row of the table per run, each with the files it starts from, its
** arguments, its exit status, the exact bytes of both output streams and
** what each output holds afterwards.
*/
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string script_a = "00001000: 0102 0304\r\n";
const std::string script_b = "#pragma enable old_equal_ff\r\n00002000: 0A0B\r\n";
const std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";

std::string usage()
{
    return test::cp866("\ndravik конвертер ver 1.0 (c) 2026 dravik developers\n"
                       "Вызов: dravik  [0]  file.vkp  [file2.vkp [...]]\n"
                       "0 означает деинсталлировать патч.\n");
}

struct tool_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files; /* name, bytes; a name ending in '/' is a folder */
    std::vector<std::pair<std::string, std::string>> links; /* name, where it points (POSIX only) */
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    /* name, what it holds afterwards: its bytes in hex ("none" for an
    ** empty file), "absent", or "=NAME" for the same bytes as the file
    ** NAME of examples/. */
    std::vector<std::pair<std::string, std::string>> after;
};

const std::vector<tool_case> &tool_cases()
{
    static const std::vector<tool_case> cases = {
        {"without arguments, the usage text", {}, {}, {}, 1, usage(), "", {}},
        {"a first argument beginning with 0 is the mode alone", {{"0patch.vkp", script_a}}, {}, {"0patch.vkp"}, 0,
         "", "", {{"0patch.bin", "absent"}, {"0patch.vkp.bin", "absent"}}},
        {"00 chooses restore mode as 0 does", {{"a.vkp", script_a}}, {}, {"00", "a.vkp"}, 0, test::created("a.bin"),
         "", {{"a.bin", "01 02"}, {"00.bin", "absent"}}},
        {"so does 0abc", {{"a.vkp", script_a}}, {}, {"0abc", "a.vkp"}, 0, test::created("a.bin"), "",
         {{"a.bin", "01 02"}, {"0abc.bin", "absent"}}},
        {"the mode alone, 0", {{"0", script_a}}, {}, {"0"}, 0, "", "", {{"0.bin", "absent"}}},
        {"two scripts in apply mode", {{"a.vkp", script_a}, {"b.vkp", script_b}}, {}, {"a.vkp", "b.vkp"}, 0,
         test::created("a.bin") + test::created("b.bin"), "", {{"a.bin", "03 04"}, {"b.bin", "0A 0B"}}},
        {"restore mode writes the same names", {{"a.vkp", script_a}, {"b.vkp", script_b}, {"a.bin", "stale"}}, {},
         {"0", "a.vkp", "b.vkp"}, 0, test::created("a.bin") + test::created("b.bin"), "",
         {{"a.bin", "01 02"}, {"b.bin", "FF FF"}}},
        {"arguments after the first are always scripts", {{"0a.vkp", script_a}}, {}, {"0", "0a.vkp"}, 0,
         test::created("0a.bin"), "", {{"0a.bin", "01 02"}}},
        {"a missing script ends the run; later ones are not looked at",
         {{"a.vkp", script_a}, {"b.vkp", script_b}}, {}, {"a.vkp", "x.vkp", "b.vkp"}, 2, test::created("a.bin"),
         test::cannot_open("x.vkp"), {{"a.bin", "03 04"}, {"x.bin", "absent"}, {"b.bin", "absent"}}},
        {"output names replace the last four characters",
         {{"fix.vkp", script_a}, {"a.b.vkp", script_a}, {"PATCH", script_a}, {"long.name", script_a},
          {"abcd", script_a}, {"s.bin", script_b}, {"sub/", ""}, {"sub/p.vkp", script_a}},
         {},
         {"fix.vkp", "a.b.vkp", "PATCH", "long.name", "abcd", "s.bin", "sub/p.vkp"},
         0,
         test::created("fix.bin") + test::created("a.b.bin") + test::created("P.bin") + test::created("long..bin") +
             test::created(".bin") + test::created("s.bin") + test::created("sub/p.bin"),
         "",
         {{"fix.bin", "03 04"}, {"a.b.bin", "03 04"}, {"P.bin", "03 04"}, {"long..bin", "03 04"}, {".bin", "03 04"},
          {"s.bin", "0A 0B"}, {"sub/p.bin", "03 04"}}},
        {"names shorter than four characters get .bin appended",
         {{"abc", script_a}, {"x", script_b}, {"sub/", ""}, {"sub/ab", script_a}}, {}, {"abc", "x", "sub/ab"}, 0,
         test::created("abc.bin") + test::created("x.bin") + test::created("sub/ab.bin"), "",
         {{"abc.bin", "03 04"}, {"x.bin", "0A 0B"}, {"sub/ab.bin", "03 04"}, {"sub.bin", "absent"}}},
        {"a script without bytes still gives an empty file",
         {{"c.vkp", "; nothing here\r\n"}, {"e.vkp", ""}, {"e.bin", "old contents"}}, {}, {"c.vkp", "e.vkp"}, 0,
         test::created("c.bin") + test::created("e.bin"), "", {{"c.bin", "none"}, {"e.bin", "none"}}},
        {"the bundled example in apply mode", {{"handset.vkp", test::read_file(examples + "handset.vkp")}}, {},
         {"handset.vkp"}, 0, test::created("handset.bin"), "", {{"handset.bin", "=handset-apply.bin"}}},
        {"the bundled example in restore mode", {{"handset.vkp", test::read_file(examples + "handset.vkp")}}, {},
         {"0", "handset.vkp"}, 0, test::created("handset.bin"), "", {{"handset.bin", "=handset-restore.bin"}}},
    };
    return cases;
}

/* Run one case in a fresh directory and check all that it promises. */
void check_tool_case(const tool_case &c)
{
    test::temp_dir dir;
    for (const auto &[name, bytes] : c.files) {
        if (name.back() == '/')
            ASSERT_TRUE(std::filesystem::create_directory(dir.path(name)));
        else
            test::write_file(dir.path(name), bytes);
    }
#if !defined(_WIN32)
    for (const auto &[name, target] : c.links)
        ASSERT_EQ(symlink(target.c_str(), dir.path(name).c_str()), 0);
#else
    ASSERT_TRUE(c.links.empty()) << "links are for POSIX systems";
#endif
    test::run_result r = test::run_dravik(c.args, dir.root);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    for (const auto &[name, holds] : c.after) {
        SCOPED_TRACE(name);
        if (holds == "absent")
            EXPECT_FALSE(test::exists(dir.path(name)));
        else if (holds[0] == '=')
            EXPECT_TRUE(test::exists(dir.path(name)) &&
                        test::read_file(dir.path(name)) == test::read_file(examples + holds.substr(1)))
                << "differs from examples/" << holds.substr(1);
        else
            EXPECT_EQ(test::exists(dir.path(name)) ? test::hex(test::read_file(dir.path(name))) : "absent", holds);
    }
}

TEST(dravik, end_to_end)
{
    for (const tool_case &c : tool_cases()) {
        SCOPED_TRACE(c.name);
        check_tool_case(c);
    }
}

/* Files are bytes on every system.  A runtime that opened them in text
** mode (Windows without O_BINARY) would read this script short, stopping
** at the Ctrl-Z bytes of its comment and taking each CR LF for a bare LF,
** and would write a CR before every 0A byte of the output.  The fields of
** the fourth line hold LF bytes, which count as the digit 0. */
TEST(dravik, line_end_and_ctrl_z_bytes_are_read_and_written_as_they_are)
{
    const std::string script = "00000000: 1A 0A\r\n"
                               "00000001: 0D0A 1A0D\r\n"
                               "; \x1A\x1A\r\n"
                               "00000003: 4\n 5\n\r\n"
                               "00000004: 0A 0A\r\n";
    const tool_case cases[] = {
        {"apply", {{"trap.vkp", script}}, {}, {"trap.vkp"}, 0, test::created("trap.bin"), "",
         {{"trap.bin", "0A 1A 0D 50 0A"}}},
        {"restore", {{"trap.vkp", script}}, {}, {"0", "trap.vkp"}, 0, test::created("trap.bin"), "",
         {{"trap.bin", "1A 0D 0A 40 0A"}}},
    };
    for (const tool_case &c : cases) {
        SCOPED_TRACE(c.name);
        check_tool_case(c);
    }
}

#if defined(_WIN32)
/* On Windows a backslash, and a drive's colon, end a folder's part of a
** name as the slash does, so that a short file name gets ".bin" appended
** rather than losing the end of its folder's name. */
TEST(dravik_windows, a_backslash_ends_the_folder_part_of_a_name)
{
    check_tool_case({"backslash", {{"sub/", ""}, {"sub/ab", script_a}, {"sub/fix.vkp", script_b}}, {},
                     {"sub\\ab", "sub\\fix.vkp"}, 0, test::created("sub\\ab.bin") + test::created("sub\\fix.bin"), "",
                     {{"sub/ab.bin", "03 04"}, {"sub/fix.bin", "0A 0B"}, {"su.bin", "absent"}}});
}
#endif

#if !defined(_WIN32)
/* What only Linux has: a device reached through a symbolic link, and a
** FIFO, which needs a writer beside the run. */
TEST(dravik_linux, a_device_as_a_script)
{
    check_tool_case({"a device as a script", {}, {{"null.vkp", "/dev/null"}}, {"null.vkp"}, 0,
                     test::created("null.bin"), "", {{"null.bin", "none"}}});
}

TEST(dravik_linux, a_pipe_as_a_script_is_read_to_its_end)
{
    test::temp_dir dir;
    ASSERT_EQ(mkfifo(dir.path("p.vkp").c_str(), 0644), 0);
    std::thread writer([&] { test::write_file(dir.path("p.vkp"), script_a); });
    test::run_result r = test::run_dravik({"p.vkp"}, dir.root);
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::created("p.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("p.bin"))), "03 04");
}

#endif

} // namespace
