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

std::string created(const std::string &name) { return test::cp1251("\nФайл  " + name + "  создан. "); }
std::string cannot_open(const std::string &name) { return test::cp1251("\nНе могу открыть файл  " + name + " "); }
std::string cannot_create(const std::string &name) { return test::cp1251("\nНе могу создать файл:  " + name + " "); }
std::string write_error(const std::string &name) { return test::cp1251("\nОшибка записи файла  " + name + " "); }
std::string read_error(const std::string &name) { return test::cp1251("\nОшибка чтения файла  " + name + " "); }
std::string no_memory(const std::string &name)
{
    return test::cp1251("\nНедостаточно памяти для загрузки файла  " + name + " ");
}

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

    expect_run(test::run_dravik({"a.vkp", "b.vkp"}, dir.root), 0, created("a.bin") + created("b.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");

    /* Restore mode writes the same names over the apply mode's outputs. */
    expect_run(test::run_dravik({"0", "a.vkp", "b.vkp"}, dir.root), 0, created("a.bin") + created("b.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "01 02");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "FF FF");
}

TEST(dravik, arguments_after_the_first_are_always_scripts)
{
    test::temp_dir dir;
    test::write_file(dir.path("0a.vkp"), script_a);
    expect_run(test::run_dravik({"x.vkp", "0a.vkp"}, dir.root), 2, "", cannot_open("x.vkp"));
    expect_run(test::run_dravik({"0", "0a.vkp"}, dir.root), 0, created("0a.bin"), "");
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
        expect_run(test::run_dravik({c.script}, dir.root), 0, created(c.output), "");
        EXPECT_EQ(test::hex(test::read_file(dir.path(c.output))), "03 04");
    }
}

TEST(dravik, a_script_without_bytes_still_gives_an_empty_file)
{
    test::temp_dir dir;
    test::write_file(dir.path("c.vkp"), "; nothing here\r\n");
    test::write_file(dir.path("e.vkp"), "");
    test::write_file(dir.path("e.bin"), "old contents");
    expect_run(test::run_dravik({"c.vkp", "e.vkp"}, dir.root), 0, created("c.bin") + created("e.bin"), "");
    EXPECT_EQ(test::read_file(dir.path("c.bin")), "");
    EXPECT_EQ(test::read_file(dir.path("e.bin")), "");
}

TEST(dravik, a_script_that_cannot_be_loaded_ends_the_run)
{
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("c.vkp"), script_a);
    test::write_file(dir.path("c.bin"), "untouched");
    mkdir(dir.path("folder.vkp").c_str(), 0755);

    const struct {
        const char *name;
        std::string missing;
        std::string message;
    } cases[] = {
        {"missing script", "missing.vkp", cannot_open("missing.vkp")},
        {"directory as a script", "folder.vkp", cannot_open("folder.vkp")},
        {"empty name", "", cannot_open("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.path("a.bin"), "");
        expect_run(test::run_dravik({"a.vkp", c.missing, "c.vkp"}, dir.root), 2, created("a.bin"), c.message);
        EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
        EXPECT_EQ(test::read_file(dir.path("c.bin")), "untouched");
    }
    EXPECT_FALSE(test::exists(dir.path("folder.bin")));
}

TEST(dravik, a_script_longer_than_a_32_bit_size_is_a_memory_failure)
{
    test::temp_dir dir;
    int fd = open(dir.path("huge.vkp").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
    expect_run(test::run_dravik({"huge.vkp"}, dir.root), 2, "", no_memory("huge.vkp"));
}

TEST(dravik, an_output_that_cannot_be_written_is_reported_and_skipped)
{
    test::temp_dir dir;
    test::write_file(dir.path("d.vkp"), script_a);
    mkdir(dir.path("d.bin").c_str(), 0755);
    test::write_file(dir.path("full.vkp"), script_a);
    ASSERT_EQ(symlink("/dev/full", dir.path("full.bin").c_str()), 0);
    test::write_file(dir.path("b.vkp"), script_b);

    expect_run(test::run_dravik({"d.vkp", "full.vkp", "b.vkp"}, dir.root), 0, created("b.bin"),
               cannot_create("d.bin") + write_error("full.bin"));
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");
}

TEST(dravik, an_empty_output_on_a_full_disk_is_written)
{
    test::temp_dir dir;
    test::write_file(dir.path("full.vkp"), "; no bytes\r\n");
    ASSERT_EQ(symlink("/dev/full", dir.path("full.bin").c_str()), 0);
    expect_run(test::run_dravik({"full.vkp"}, dir.root), 0, created("full.bin"), "");
}

/* The script comes through a pipe in a directory that the writer removes
** before it closes the pipe: by the time the output is saved, its
** directory no longer exists. */
TEST(dravik, an_output_in_a_missing_directory_is_reported_and_skipped)
{
    test::temp_dir dir;
    mkdir(dir.path("gone").c_str(), 0755);
    std::string pipe = dir.path("gone/p.vkp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    test::write_file(dir.path("b.vkp"), script_b);
    std::thread writer([&] {
        int fd = open(pipe.c_str(), O_WRONLY);
        unlink(pipe.c_str());
        rmdir(dir.path("gone").c_str());
        ssize_t ignored = write(fd, script_a.data(), script_a.size());
        (void)ignored;
        close(fd);
    });
    test::run_result r = test::run_dravik({"gone/p.vkp", "b.vkp"}, dir.root);
    writer.join();
    expect_run(r, 0, created("b.bin"), cannot_create("gone/p.bin"));
}

TEST(dravik, a_pipe_or_a_device_as_a_script_is_read_to_its_end)
{
    test::temp_dir dir;
    ASSERT_EQ(mkfifo(dir.path("p.vkp").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", dir.path("null.vkp").c_str()), 0);
    std::thread writer([&] { test::write_file(dir.path("p.vkp"), script_a); });
    test::run_result r = test::run_dravik({"p.vkp", "null.vkp"}, dir.root);
    writer.join();
    expect_run(r, 0, created("p.bin") + created("null.bin"), "");
    EXPECT_EQ(test::hex(test::read_file(dir.path("p.bin"))), "03 04");
    EXPECT_EQ(test::read_file(dir.path("null.bin")), "");
}

/* strace makes every read of the script fail after its open succeeded.
** The leak checker cannot run under a tracer, so it is off for this run. */
TEST(dravik, a_script_that_cannot_be_read_is_a_read_error)
{
    std::string strace = test::find_program("strace");
    test::temp_dir dir;
    if (strace.empty() || test::run(strace, {"-o", "/dev/null", "true"}, dir.root).status != 0)
        GTEST_SKIP() << "strace is missing or cannot trace here";
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("r.vkp"), script_a);
    test::run_result r = test::run(strace, {"-o", "/dev/null", "-P", dir.path("r.vkp"), "-e", "trace=read",
                                            "-e", "inject=read:error=EIO", DRAVIK_BINARY, "a.vkp", "r.vkp"},
                                   dir.root, {"ASAN_OPTIONS=detect_leaks=0"});
    expect_run(r, 2, created("a.bin"), read_error("r.vkp"));
    EXPECT_FALSE(test::exists(dir.path("r.bin")));
}

TEST(dravik, a_script_that_reads_short_of_its_length_is_a_read_error)
{
    const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    if (stat(path, &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads short of its length here";
    test::temp_dir dir;
    ASSERT_EQ(symlink(path, dir.path("short.vkp").c_str()), 0);
    expect_run(test::run_dravik({"short.vkp"}, dir.root), 2, "", read_error("short.vkp"));
    EXPECT_FALSE(test::exists(dir.path("short.bin")));
}

TEST(dravik, the_bundled_example_gives_the_golden_outputs)
{
    test::temp_dir dir;
    std::string examples = std::string(DRAVIK_SOURCE_DIR) + "/examples/";
    test::write_file(dir.path("handset.vkp"), test::read_file(examples + "handset.vkp"));
    expect_run(test::run_dravik({"handset.vkp"}, dir.root), 0, created("handset.bin"), "");
    EXPECT_TRUE(test::read_file(dir.path("handset.bin")) == test::read_file(examples + "handset-apply.bin"));
    expect_run(test::run_dravik({"0", "handset.vkp"}, dir.root), 0, created("handset.bin"), "");
    EXPECT_TRUE(test::read_file(dir.path("handset.bin")) == test::read_file(examples + "handset-restore.bin"));
}

} // namespace
