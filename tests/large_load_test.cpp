/*
** Loads of large files, whose blocks the loader allocates aligned (and,
** from 2 MiB on, asks to back with huge pages): the blocks hold exactly the
** file's bytes and the slack, start on the boundary the loader promises
** itself, and a failed aligned allocation gives the memory message.  The
** binary routes the loader's posix_memalign through a switch of its own
** (the linker's --wrap), as dravik_fail_alloc does for malloc.
*/
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include "wholefile.h"

extern "C" {
// NOLINTBEGIN(bugprone-reserved-identifier): the names the linker's --wrap asks for
int __real_posix_memalign(void **block, std::size_t alignment, std::size_t size);

namespace {
bool aligned_allocations_fail = false;
int aligned_allocations = 0;
} // namespace

int __wrap_posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    ++aligned_allocations;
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

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(load_whole_file, large_files_load_exactly_into_aligned_blocks)
{
    constexpr std::size_t kib = 1024;
    constexpr std::size_t mib = 1024 * kib;
    /* Around the sizes at which the block becomes aligned (64 KiB) and is
    ** backed by huge pages (2 MiB), counting the slack of 4. */
    const std::size_t sizes[] = {64 * kib - 5, 64 * kib - 4, 64 * kib, 2 * mib - 5,
                                 2 * mib - 4, 2 * mib + 1, 6 * mib + 777};
    test::temp_dir dir;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = contents_of(size);
        test::write_file(dir.path("big.vkp"), bytes);
        slack_count = 4;
        aligned_allocations = 0;
        char *block = load_whole_file(dir.path("big.vkp").c_str());
        slack_count = 0;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(loaded_size, static_cast<std::int32_t>(size));
        EXPECT_TRUE(std::string(block, size + 4) == bytes + std::string(4, '\0')) << "the block's bytes differ";
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        const std::size_t alignment = size + 4 >= 2 * mib ? 2 * mib : size + 4 >= 64 * kib ? 64 : 1;
        EXPECT_EQ(address % alignment, 0U);
        EXPECT_EQ(aligned_allocations, size + 4 >= 64 * kib ? 1 : 0);
        std::free(block);
    }
}

TEST(load_whole_file, a_failed_aligned_allocation_gives_the_memory_message)
{
    test::temp_dir dir;
    const std::string path = dir.path("big.vkp");
    test::write_file(path, contents_of(std::size_t{3} << 20));
    const std::size_t descriptors = open_descriptors();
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
    EXPECT_EQ(open_descriptors(), descriptors);
}

} // namespace
