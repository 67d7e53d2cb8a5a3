/*
** Mapped files and their guard against being cut short (mapped_file.h),
** in process: fresh memory on a huge page; a file's pages laid over part
** of it, read as the file; a guarded mapping whose file is cut short reads
** zeros past the new end (writable once the mapping is) and says it lost a
** page; a guarded run that a lost page ends, whose owner is handed the
** write faults of its mapping by offset; and the earlier fault actions
** back once the guards are gone.
*/
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mapped_file.h"
#include "support.h"

namespace {

/* The handlers of SIGBUS and SIGSEGV as they stand. */
struct fault_actions {
    void *bus;
    void *segv;
};

fault_actions fault_actions_now()
{
    struct sigaction bus {};
    struct sigaction segv {};
    sigaction(SIGBUS, nullptr, &bus);
    sigaction(SIGSEGV, nullptr, &segv);
    return {reinterpret_cast<void *>(bus.sa_sigaction), reinterpret_cast<void *>(segv.sa_sigaction)};
}

bool same(const fault_actions &a, const fault_actions &b) { return a.bus == b.bus && a.segv == b.segv; }

/* `pages` pages of a file, each filled with its own byte 'a', 'b', ...,
** written at `path` and opened for reading. */
int file_of_pages(const std::string &path, std::size_t pages)
{
    std::string bytes;
    for (std::size_t i = 0; i < pages; ++i)
        bytes.append(page_size(), static_cast<char>('a' + i));
    test::write_file(path, bytes);
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(mapped_file, fresh_memory_starts_on_a_huge_page_and_takes_a_files_pages_over_part_of_it)
{
    const std::size_t page = page_size();
    char *block = map_fresh(huge_page + 3 * page);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % huge_page, 0U);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[huge_page + 3 * page - 1], 0);
    block[huge_page + 3 * page - 1] = 'z';

    test::temp_dir dir;
    int fd = file_of_pages(dir.path("three"), 3);
    ASSERT_GE(fd, 0);
    /* The file's second and third pages over the block's first two. */
    ASSERT_TRUE(map_file_over(block, 2 * page, fd, page, false));
    EXPECT_EQ(bring_in(block, 2 * page), 0);
    EXPECT_EQ(block[0], 'b');
    EXPECT_EQ(block[2 * page - 1], 'c');
    EXPECT_EQ(block[2 * page], 0) << "the fresh memory after them is as it was";
    ASSERT_TRUE(make_mapping_writable(block, page));
    block[0] = 'B';
    EXPECT_EQ(test::read_file(dir.path("three"))[page], 'b') << "a write never reaches the file";
    ASSERT_TRUE(map_fresh_over(block, page));
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[page], 'c');

    char read[2] = {};
    EXPECT_TRUE(read_at(fd, read, 2, 2 * page - 1));
    EXPECT_EQ(std::string(read, 2), "bc");
    EXPECT_FALSE(read_at(fd, read, 2, 3 * page - 1)) << "one byte short of the end";
    close(fd);
    unmap(block, huge_page + 3 * page);
}

TEST(mapped_file, a_guarded_mapping_cut_short_reads_zeros_and_says_so)
{
    const std::size_t page = page_size();
    const fault_actions before = fault_actions_now();
    test::temp_dir dir;
    const std::string path = dir.path("cut");
    for (bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "made writable" : "read only");
        int fd = file_of_pages(path, 3);
        ASSERT_GE(fd, 0);
        char *map = map_file(fd, 3 * page);
        close(fd);
        ASSERT_NE(map, nullptr);
        ASSERT_TRUE(guard_mapping(map, 3 * page, false));
        EXPECT_FALSE(same(fault_actions_now(), before)) << "the handler is in place";
        if (writable) {
            let_zeros_be_written(map);
            ASSERT_TRUE(make_mapping_writable(map, 3 * page));
        }
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page)), 0);
        EXPECT_EQ(map[0], 'a');
        EXPECT_FALSE(mapping_lost(map));
        EXPECT_EQ(map[page + 5], 0) << "a lost page reads as zeros";
        EXPECT_EQ(map[2 * page], 0);
        EXPECT_TRUE(mapping_lost(map));
        if (writable) {
            map[2 * page] = 'x';
            EXPECT_EQ(map[2 * page], 'x');
        }
        EXPECT_TRUE(unguard_mapping(map));
        EXPECT_TRUE(same(fault_actions_now(), before)) << "the earlier actions are back";
        EXPECT_FALSE(mapping_lost(map)) << "a mapping no more guarded";
        EXPECT_FALSE(unguard_mapping(map));
        unmap(map, 3 * page);
    }
}

/* The guarded run's mapping, its file and what its owner saw. */
char *run_map = nullptr;
std::size_t fault_offset = 0;
int faults = 0;
fault_answer answer = fault_answer::made_writable;
int steps = 0;

fault_answer on_fault(std::size_t offset)
{
    fault_offset = offset;
    ++faults;
    if (answer == fault_answer::made_writable)
        make_mapping_writable(run_map + offset - offset % page_size(), page_size());
    return answer;
}

/* The run's work: read the first page, write into the second, read the
** third; a step is counted after each. */
void work(void *)
{
    const std::size_t page = page_size();
    const volatile char *map = run_map;
    steps += map[0] == 'a';
    run_map[page + 7] = 'W';
    steps += run_map[page + 7] == 'W';
    steps += map[2 * page] == 'c';
}

TEST(mapped_file, a_guarded_run_hands_its_owner_the_write_faults_and_ends_on_a_lost_page)
{
    const std::size_t page = page_size();
    const fault_actions before = fault_actions_now();
    test::temp_dir dir;
    const std::string path = dir.path("run");
    const struct {
        const char *name;
        fault_answer answer;
        bool cut;
        bool whole;
        int steps;
    } cases[] = {
        {"the page made writable", fault_answer::made_writable, false, true, 3},
        {"the fault taken as a lost page", fault_answer::lost, false, false, 1},
        {"the third page lost", fault_answer::made_writable, true, false, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = file_of_pages(path, 3);
        ASSERT_GE(fd, 0);
        run_map = map_file(fd, 3 * page);
        close(fd);
        ASSERT_NE(run_map, nullptr);
        if (c.cut) {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(2 * page)), 0);
        }
        answer = c.answer;
        faults = 0;
        steps = 0;
        EXPECT_EQ(run_guarded(run_map, 3 * page, on_fault, work, nullptr), c.whole);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(faults, 1);
        EXPECT_EQ(fault_offset, page + 7);
        EXPECT_TRUE(same(fault_actions_now(), before)) << "the earlier actions are back";
        unmap(run_map, 3 * page);
    }
}

} // namespace
