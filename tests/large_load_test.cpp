/*
** Loads of large files, whose blocks the loader allocates aligned (and,
** from 2 MiB on, asks to back with huge pages): the blocks hold exactly the
** file's bytes and the slack, and a failed aligned allocation gives the
** memory message.  The binary routes the loader's posix_memalign through a
** switch of its own (the linker's --wrap), as dravik_fail_alloc does for
** malloc.
**
** Then the driver's load of large scripts, which maps the file's pages or
** reads them into a huge page: the block is the same as a copying load
** gives, around every size at which the load changes and every page
** boundary that the slack may cross; the conversion of every kind of block
** gives the same output, however far it reaches, without the file
** changing; and a file cut short while its block is converted gives the
** read error instead of a crash.
*/
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"
#include "script_scan.h"
#include "convert.h"
#include "script_load.h"
#include "wholefile.h"

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap asks for
int __real_posix_memalign(void **block, std::size_t alignment, std::size_t size);

namespace {
bool aligned_allocations_fail = false;
} // namespace

int __wrap_posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    if (aligned_allocations_fail)
        return ENOMEM;
    return __real_posix_memalign(block, alignment, size);
}
// NOLINTEND(bugprone-reserved-identifier)
}

namespace {

/* `size` bytes of every value, in an order that no two loads confuse. */
std::string contents_of(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char &byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(load_whole_file, large_files_load_exactly)
{
    constexpr std::size_t kib = 1024;
    constexpr std::size_t mib = 1024 * kib;
    /* Around the sizes at which the loader allocates its blocks otherwise
    ** (64 KiB, 2 MiB), counting the slack of 4. */
    const std::size_t sizes[] = {64 * kib - 5, 64 * kib - 4, 64 * kib, 2 * mib - 5,
                                 2 * mib - 4, 2 * mib + 1, 6 * mib + 777};
    test::temp_dir dir;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = contents_of(size);
        test::write_file(dir.path("big.vkp"), bytes);
        slack_count = 4;
        char *block = load_whole_file(dir.path("big.vkp").c_str());
        slack_count = 0;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(loaded_size, static_cast<std::int32_t>(size));
        EXPECT_TRUE(std::string(block, size + 4) == bytes + std::string(4, '\0')) << "the block's bytes differ";
        std::free(block);
    }
}

TEST(load_whole_file, a_failed_aligned_allocation_gives_the_memory_message)
{
    test::temp_dir dir;
    const std::string path = dir.path("big.vkp");
    test::write_file(path, contents_of(std::size_t{3} << 20));
    const std::size_t descriptors = test::open_descriptors();
    slack_count = 4;
    loaded_size = 7;
    char *block = nullptr;
    test::captured console;
    {
        test::capture capture;
        aligned_allocations_fail = true;
        block = load_whole_file(path.c_str());
        aligned_allocations_fail = false;
        console = capture.finish();
    }
    slack_count = 0;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(loaded_size, 0);
    EXPECT_EQ(console.err, test::cp1251("\nНедостаточно памяти для загрузки файла  " + path + " "));
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(test::open_descriptors(), descriptors);
}

constexpr std::size_t page = 4096;

/* True when the process maps `path`: the block of a mapped script. */
bool is_mapped(const std::string &path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

/* A script of about `size` bytes whose lines carry one long field each,
** of `digits` digits: under "#pragma enable old_equal_ff" nearly half of
** the text comes out, and with one line for the whole script, all but a
** few bytes of half of it: the output then trails the text closely. */
std::string dense_script(std::size_t size, std::size_t digits = 120)
{
    std::string text = "#pragma enable old_equal_ff\r\n";
    std::uint32_t state = 99;
    while (text.size() < size) {
        text += "0001: ";
        for (std::size_t i = 0; i < digits; ++i) {
            state = state * 1103515245U + 12345U;
            text += "0123456789ABCDEF"[state >> 28];
        }
        text += "\r\n";
    }
    return text;
}

TEST(load_script, large_scripts_give_the_same_block_mapped)
{
    const std::size_t threshold = script_map_threshold;
    const std::size_t huge_page = std::size_t{2} << 20;
    /* Below and at the threshold; below and at the size from which a script
    ** is read into a huge page, and where it and its slack outgrow one; a
    ** script whose mapped pages span a huge page; and lengths that leave the
    ** slack in the file's last page, across its end, or wholly after it. */
    const std::size_t sizes[] = {threshold - 1,
                                 threshold,
                                 threshold + page - 5,
                                 threshold + page - 4,
                                 threshold + page - 3,
                                 threshold + page - 1,
                                 threshold + page,
                                 whole_page_from - 1,
                                 whole_page_from,
                                 huge_page - 4,
                                 huge_page - 3,
                                 huge_page + page - 3,
                                 huge_page + page,
                                 (std::size_t{37} << 20) + 12345};
    test::temp_dir dir;
    const std::string path = dir.path("big.vkp");
    for (std::uint32_t slack : {4U, 0U}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + " bytes, slack " + std::to_string(slack));
            const std::string bytes = contents_of(size);
            test::write_file(path, bytes);
            slack_count = slack;
            char *block = load_script(path.c_str());
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(loaded_size, static_cast<std::int32_t>(size));
            EXPECT_TRUE(std::string(block, size + slack) == bytes + std::string(slack, '\0')) << "the block differs";
            bool in_a_huge_page = size >= whole_page_from && size + slack <= huge_page;
            EXPECT_EQ(is_mapped(path), size >= threshold && !in_a_huge_page);
            release_script(block);
            EXPECT_FALSE(is_mapped(path));
        }
    }
    slack_count = 0;
}

/* The conversion of every kind of block that load_script makes (mapped
** with its pages written over, read into a huge page, mapped with a front
** that grows, whose last step is not a whole huge page, or that grows many
** times, the file's bytes left out where the conversion has read them)
** gives the output of a copied block, and leaves the file as it was.  The
** one-line scripts' output trails their text by a few bytes: the least
** room that the front's growth has. */
TEST(load_script, the_output_of_every_kind_of_block_leaves_the_file_as_it_was)
{
    test::temp_dir dir;
    const std::string path = dir.path("dense.vkp");
    slack_count = 4;
    struct dense_case {
        std::size_t size;
        std::size_t digits;
    };
    /* Lines of 120 digits, and one line as long as the script. */
    const dense_case cases[] = {{std::size_t{200} << 10, 120}, {std::size_t{3} << 19, 120},
                                {std::size_t{3} << 20, 120},   {std::size_t{9} << 20, 120},
                                {std::size_t{3} << 20, std::size_t{3} << 20}, {std::size_t{9} << 20, std::size_t{9} << 20}};
    for (const dense_case &c : cases) {
        const std::string text = dense_script(c.size, c.digits);
        test::write_file(path, text);
        for (patch_mode mode : {patch_mode::apply, patch_mode::restore}) {
            SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.digits) +
                         (mode == patch_mode::apply ? " digits a line, apply" : " digits a line, restore"));
            char *copied = load_whole_file(path.c_str());
            ASSERT_NE(copied, nullptr);
            std::size_t expected = convert_patch_script(copied, mode);
            ASSERT_GT(expected, text.size() / 3);

            char *block = load_script(path.c_str());
            ASSERT_NE(block, nullptr);
            std::size_t count = 0;
            EXPECT_TRUE(convert_script(block, mode, path.c_str(), &count));
            EXPECT_EQ(count, expected);
            EXPECT_TRUE(std::equal(block, block + count, copied)) << "the output differs";
            release_script(block);
            std::free(copied);
            EXPECT_TRUE(test::read_file(path) == text) << "the conversion wrote into the file";
        }
    }
    slack_count = 0;
}

TEST(load_script, a_second_script_while_one_is_mapped_is_copied)
{
    test::temp_dir dir;
    const std::string first = dir.path("first.vkp");
    const std::string second = dir.path("second.vkp");
    const std::string bytes = contents_of(script_map_threshold + 100);
    test::write_file(first, bytes);
    test::write_file(second, bytes);
    slack_count = 4;
    char *one = load_script(first.c_str());
    char *two = load_script(second.c_str());
    slack_count = 0;
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(is_mapped(first));
    EXPECT_FALSE(is_mapped(second));
    EXPECT_TRUE(std::string(two, bytes.size() + 4) == bytes + std::string(4, '\0'));
    release_script(two);
    release_script(one);
    EXPECT_FALSE(is_mapped(first));
}

TEST(load_script, a_script_cut_short_during_its_conversion_is_a_read_error)
{
    test::temp_dir dir;
    const std::string path = dir.path("cut.vkp");
    test::write_file(path, dense_script(std::size_t{9} << 20));
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    slack_count = 4;
    char *block = load_script(path.c_str());
    slack_count = 0;
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(is_mapped(path));
    ASSERT_EQ(truncate(path.c_str(), 0), 0);

    std::size_t count = 12345;
    bool converted = true;
    test::captured console;
    {
        test::capture capture;
        converted = convert_script(block, patch_mode::apply, path.c_str(), &count);
        console = capture.finish();
    }
    release_script(block);
    EXPECT_FALSE(converted);
    EXPECT_EQ(count, 12345U);
    EXPECT_EQ(console.err, test::read_error(path));
    EXPECT_EQ(console.out, "");
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the SIGBUS action was not put back";
}

/* A script named NAME.bin is its own output: the save renames its new
** file over the very file whose pages the block maps, which the mapping
** keeps as it was until it is released. */
TEST(load_script, a_mapped_script_that_is_its_own_output_is_replaced_by_it)
{
    test::temp_dir dir;
    const std::string text = dense_script(std::size_t{9} << 20);
    test::write_file(dir.path("big.vkp"), text);
    test::write_file(dir.path("self.bin"), text);
    test::run_result copy = test::run_dravik({"big.vkp"}, dir.root);
    ASSERT_EQ(copy.status, 0) << copy.err;
    test::run_result self = test::run_dravik({"self.bin"}, dir.root);
    EXPECT_EQ(self.status, 0);
    EXPECT_EQ(self.out, test::created("self.bin"));
    EXPECT_EQ(self.err, "");
    EXPECT_TRUE(test::read_file(dir.path("self.bin")) == test::read_file(dir.path("big.bin")))
        << "the output differs from the same script's under another name";
}

/* The front of a mapped script grows on the conversion's write faults:
** they are let through even when whoever started dravik blocked them
** (signal masks are inherited), and the output is whole. */
void block_fault_signals()
{
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    sigprocmask(SIG_BLOCK, &faults, nullptr);
}

TEST(load_script, a_mapped_script_converts_with_the_fault_signals_blocked)
{
    test::temp_dir dir;
    const std::string text = dense_script(std::size_t{9} << 20);
    test::write_file(dir.path("big.vkp"), text);
    test::run_result r = test::run(DRAVIK_BINARY, {"big.vkp"}, dir.root, {}, block_fault_signals);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::created("big.bin"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(test::read_file(dir.path("big.bin")) == scan_script(text, patch_mode::apply).bytes)
        << "the output differs";
}

} // namespace
