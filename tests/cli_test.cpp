/*
** dravik from end to end: the built binary run in a temporary directory,
** its exit status, the exact bytes of both output streams and the files
** it leaves behind.
*/
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string script_a = "00001000: 0102 0304\r\n";
const std::string script_b = "#pragma enable old_equal_ff\r\n00002000: 0A0B\r\n";

void expect_run(const test::run_result &r, int status, const std::string &out, const std::string &err)
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

TEST(dravik, without_arguments_prints_the_usage_text)
{
    test::temp_dir dir;
    std::string usage = test::cp866("\ndravik конвертер ver 1.0 (c) 2026 dravik developers\n"
                                    "Вызов: dravik  [0]  file.vkp  [file2.vkp [...]]\n"
                                    "0 означает деинсталлировать патч.\n");
    expect_run(test::run_dravik({}, dir.root), 1, usage, "");
}

TEST(dravik, a_first_argument_beginning_with_0_is_the_mode_alone)
{
    test::temp_dir dir;
    for (const char *mode : {"0", "00", "0abc", "0patch.vkp"}) {
        SCOPED_TRACE(mode);
        test::write_file(dir.path(mode), script_a);
        expect_run(test::run_dravik({mode}, dir.root), 0, "", "");
        EXPECT_FALSE(test::exists(dir.path(std::string(mode) + ".bin")));
    }
    EXPECT_FALSE(test::exists(dir.path("0patch.bin")));
}

TEST(dravik, converts_each_script_in_both_modes)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("b.vkp"), script_b);

    expect_run(test::run_dravik({"a.vkp", "b.vkp"}, dir.root), 0, test::created("a.bin") + test::created("b.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");

    /* Restore mode writes the same names over the apply mode's outputs. */
    expect_run(test::run_dravik({"0", "a.vkp", "b.vkp"}, dir.root), 0, test::created("a.bin") + test::created("b.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "01 02");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "FF FF");
}

TEST(dravik, arguments_after_the_first_are_always_scripts)
{
    test::temp_dir dir;
    test::write_file(dir.path("0a.vkp"), script_a);
    expect_run(test::run_dravik({"x.vkp", "0a.vkp"}, dir.root), 2, "", test::cannot_open("x.vkp"));
    expect_run(test::run_dravik({"0", "0a.vkp"}, dir.root), 0, test::created("0a.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("0a.bin"))), "01 02");
}

TEST(dravik, output_names_replace_the_last_four_characters)
{
    const struct {
        const char *script;
        const char *output;
    } cases[] = {
        {"fix.vkp", "fix.bin"}, {"a.b.vkp", "a.b.bin"}, {"PATCH", "P.bin"},   {"long.name", "long..bin"},
        {"abcd", ".bin"},       {"abc", "abc.bin"},     {"ab", "ab.bin"},      {"x", "x.bin"},
        {"s.bin", "s.bin"},     {"sub/p.vkp", "sub/p.bin"},
    };
    test::temp_dir dir;
    mkdir(dir.path("sub").c_str(), 0755);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        test::write_file(dir.path(c.script), script_a);
        expect_run(test::run_dravik({c.script}, dir.root), 0, test::created(c.output), "");
        EXPECT_EQ(test::hex(test::read_file(dir.path(c.output))), "03 04");
    }
}

TEST(dravik, a_script_without_bytes_still_gives_an_empty_file)
{
    test::temp_dir dir;
    test::write_file(dir.path("c.vkp"), "; nothing here\r\n");
    test::write_file(dir.path("e.vkp"), "");
    test::write_file(dir.path("e.bin"), "old contents");
    expect_run(test::run_dravik({"c.vkp", "e.vkp"}, dir.root), 0, test::created("c.bin") + test::created("e.bin"), "");
    EXPECT_EQ(test::read_file(dir.path("c.bin")), "");
    EXPECT_EQ(test::read_file(dir.path("e.bin")), "");
}

TEST(dravik, a_pipe_or_a_device_as_a_script_is_read_to_its_end)
{
    test::temp_dir dir;
    ASSERT_EQ(mkfifo(dir.path("p.vkp").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", dir.path("null.vkp").c_str()), 0);
    std::thread writer([&] { test::write_file(dir.path("p.vkp"), script_a); });
    test::run_result r = test::run_dravik({"p.vkp", "null.vkp"}, dir.root);
    writer.join();
    expect_run(r, 0, test::created("p.bin") + test::created("null.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("p.bin"))), "03 04");
    EXPECT_EQ(test::read_file(dir.path("null.bin")), "");
}

TEST(dravik, the_bundled_example_gives_the_golden_outputs)
{
    test::temp_dir dir;
    std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";
    test::write_file(dir.path("handset.vkp"), test::read_file(examples + "handset.vkp"));
    expect_run(test::run_dravik({"handset.vkp"}, dir.root), 0, test::created("handset.bin"), "");
    EXPECT_TRUE(test::read_file(dir.path("handset.bin")) == test::read_file(examples + "handset-apply.bin"));
    expect_run(test::run_dravik({"0", "handset.vkp"}, dir.root), 0, test::created("handset.bin"), "");
    EXPECT_TRUE(test::read_file(dir.path("handset.bin")) == test::read_file(examples + "handset-restore.bin"));
}

} // namespace
