/*
** Work run beside the calling thread (side_work.h): it runs once, beside
** the caller where a thread is had and in turn, on the caller's thread,
** where none is (allow_threads(false) stands in for a system that refuses
** one); what it throws comes out where it would have run in turn; work
** that may only run beside is not run at all without a thread.  Then the
** users: dravik-check's findings on a script large enough for its threads,
** and dravik-patch's new image of an image large enough for its flusher,
** the same with threads and without.
*/
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "check_rules.h"
#include "file_save.h"
#include "patch_read.h"
#include "patch_verify.h"
#include "side_work.h"
#include "support.h"

namespace {

/* Threads refused for the time of a test, and allowed again after it. */
struct side_work_without_threads : ::testing::Test {
    void SetUp() override { allow_threads(false); }
    void TearDown() override { allow_threads(true); }
};

TEST(side_work, runs_its_work_once_beside_the_caller)
{
    int runs = 0;
    std::thread::id ran_on;
    side_work other;
    ASSERT_TRUE(other.start([&] {
        ++runs;
        ran_on = std::this_thread::get_id();
    })) << "no thread here";
    EXPECT_TRUE(other.beside());
    other.wait();
    EXPECT_FALSE(other.beside());
    EXPECT_EQ(runs, 1);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    other.wait();
    EXPECT_EQ(runs, 1) << "a second wait runs nothing";
}

TEST(side_work, a_second_start_waits_for_the_first_and_the_end_for_the_last)
{
    std::vector<int> order;
    {
        side_work other;
        other.start([&] { order.push_back(1); });
        other.start([&] { order.push_back(2); });
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(side_work_without_threads, work_runs_in_turn_on_the_callers_thread)
{
    int runs = 0;
    std::thread::id ran_on;
    side_work other;
    EXPECT_FALSE(other.start([&] {
        ++runs;
        ran_on = std::this_thread::get_id();
    }));
    EXPECT_EQ(runs, 1) << "done when start returns";
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_FALSE(other.beside());
    other.wait();
    EXPECT_EQ(runs, 1);
}

TEST_F(side_work_without_threads, work_that_may_only_run_beside_is_not_run)
{
    int runs = 0;
    side_work other;
    EXPECT_FALSE(other.start_beside([&] { ++runs; }));
    other.wait();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(other.beside());
}

TEST(side_work, what_the_work_throws_comes_out_of_wait_or_of_start_in_turn)
{
    for (bool threads : {true, false}) {
        SCOPED_TRACE(threads ? "beside" : "in turn");
        allow_threads(threads);
        side_work other;
        bool beside = false;
        EXPECT_THROW(
            {
                beside = other.start([] { throw std::runtime_error("no"); });
                other.wait();
            },
            std::runtime_error);
        EXPECT_EQ(beside, threads);
        other.wait();
        allow_threads(true);
    }
}

/* A script of more than 1 MiB, with findings all through it. */
std::string large_script()
{
    std::string script;
    char line[64];
    for (unsigned i = 0; i < 70000; ++i) {
        std::snprintf(line, sizeof line, "%08X: %02X %02X\r\n", 0x1000 + 2 * i, i & 0xFF, (i * 7) & 0xFF);
        script += line;
        if (i % 5000 == 0)
            script += "00000010: 0g 01\n;: 01 02\r\n0000: 0102 03\r\n";
    }
    return script;
}

std::vector<std::string> findings_of(const std::string &script)
{
    checked_script checked = check_script(script);
    std::vector<std::string> found;
    for (const diagnostic &d : checked.findings)
        found.push_back(std::to_string(d.offset) + " " + d.check + " " + d.message);
    return found;
}

TEST(side_work, the_checkers_findings_are_the_same_without_threads)
{
    const std::string script = large_script();
    ASSERT_GE(script.size(), std::size_t{1} << 20) << "the checker uses its threads";
    std::vector<std::string> with_threads = findings_of(script);
    EXPECT_GT(with_threads.size(), 30U);
    allow_threads(false);
    std::vector<std::string> without = findings_of(script);
    allow_threads(true);
    EXPECT_TRUE(without == with_threads);
}

/* The new image of `image` with the lines of `script` applied, made part
** by part and saved in `name`; empty when that fails. */
std::string new_image(const std::string &script, const std::string &image, const std::string &name)
{
    script_lines read = read_patch_lines(script.data(), script.size());
    save_in_parts save;
    if (begin_save(name.c_str(), save_options{false, false}, &save).failed != save_step::done)
        return "";
    image_output output;
    begin_output(&output, image.data(), image.size(), &save, false);
    script_outcome outcome{};
    in_order_job job{read, script.data(), 0, nullptr, image.size(), false, nullptr, &output};
    bool applied = apply_in_order(job, &outcome) == in_order::applied;
    bool written = finish_output(&output);
    if (end_save(&save).failed != save_step::done || !applied || !written)
        return "";
    return test::read_file(name);
}

TEST(side_work, a_large_new_image_is_the_same_without_a_flusher)
{
    /* 20 MiB, flushed on the way twice where the flusher has a thread. */
    std::string image(std::size_t{20} << 20, '\x11');
    std::string script;
    std::string expected = image;
    char line[64];
    for (std::uint32_t at = 4096; at < image.size(); at += std::uint32_t{1} << 20) {
        std::snprintf(line, sizeof line, "%08X: 11 A5\r\n", at);
        script += line;
        expected[at] = '\xA5';
    }
    test::temp_dir dir;
    EXPECT_TRUE(new_image(script, image, dir.path("with.bin")) == expected);
    allow_threads(false);
    EXPECT_TRUE(new_image(script, image, dir.path("without.bin")) == expected);
    allow_threads(true);
}

} // namespace
