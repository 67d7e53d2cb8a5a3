/*
** Whole-file load and save, in process: the blocks they make, the files
** they write, the messages and the loaded size after each outcome.  The
** cases that need what only Linux has (FIFOs, devices, sysfs, /proc, file
** size limits, the umask, /dev/full) are in the suites whose names end in
** _linux.
*/
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#if !defined(_WIN32)
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "fail_alloc.h"
#include "support.h"
#include "platform.h"
#include "wholefile.h"

using namespace std::string_literals;

namespace {

/* One load: the block's bytes (file bytes and slack), the loaded size and
** what was written on the console. */
struct load_result {
    bool loaded;
    // Stays empty when the load failed.
    std::string block;
    std::int32_t size;
    test::captured console;
};

load_result load(const std::string &name, std::uint32_t slack)
{
    slack_count = slack;
    // A value no case expects, so a loader that leaves the size untouched is caught, on success
    // and on failure alike.
    loaded_size = 12345;
    test::capture capture;
    char *block = load_whole_file(name.c_str());
    // Braced initializers run left to right: the size is read, then the capture ends, before any
    // check can print into it.
    load_result result{block != nullptr, "", loaded_size, capture.finish()};
    // The length is given outright because the block may hold zero bytes and, with slack 0, has no
    // terminator. The loaded size leaves the slack out: 10 bytes of text under slack 4 make a
    // block of 14.
    if (block != nullptr)
        result.block.assign(block, static_cast<std::size_t>(loaded_size) + slack);
    std::free(block);
    // The slack is a global that the loader reads, so it is put back for the next test.
    slack_count = 0;
    return result;
}

struct save_result {
    int status;
    test::captured console;
};

// The bytes go with their length, so embedded zeros reach the save. The tests expect status 0 for
// success and 1 for failure.
save_result save(const std::string &name, const std::string &bytes)
{
    test::capture capture;
    int status = save_whole_file(name.c_str(), bytes.data(), bytes.size());
    return {status, capture.finish()};
}

struct file_case {
    const char *name;
    std::string contents;
    std::uint32_t slack;
};

TEST(load_whole_file, blocks_hold_the_bytes_then_the_slack)
{
    const file_case cases[] = {
        {"empty file under the driver's slack", "", 4},
        {"text with CR LF kept as it is", "a: 01 02\r\n", 4},
        {"zero bytes of its own", "a\0b\0\0c"s, 4},
        {"slack 0 leaves the block unterminated", "abc", 0},
        {"slack 1", "x\r\n", 1},
        {"every byte value", [] { std::string all; for (int c = 0; c < 256; ++c) all += static_cast<char>(c); return all; }(), 4},
    };
    test::temp_dir dir;
    for (const file_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path, so each load must see the contents just written and nothing
        // of the case before.
        std::string path = dir.path("script.vkp");
        test::write_file(path, c.contents);
        load_result r = load(path, c.slack);
        ASSERT_TRUE(r.loaded);
        // "x\r\n" under slack 1 must give the four bytes x, CR, LF, 0; "abc" under slack 0 gives
        // just three.
        EXPECT_EQ(r.block, c.contents + std::string(c.slack, '\0'));
        EXPECT_EQ(r.size, static_cast<std::int32_t>(c.contents.size()));
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, "");
    }
}

TEST(load_whole_file, failures_give_one_message_and_a_zero_size)
{
    test::temp_dir dir;
    test::write_file(dir.path("empty"), "");
    std::filesystem::create_directory(dir.path("folder"));
    test::write_file(dir.path("huge"), "");
    // 2^31 is 2147483648, one more than the largest signed 32-bit size. Resizing sets the length
    // without writing that many bytes.
    std::filesystem::resize_file(dir.path("huge"), std::uintmax_t{1} << 31);

    struct failure_case {
        const char *name;
        std::string path;
        std::uint32_t slack;
        // An empty file under slack 0 would need a block of 0 bytes, and is expected to fail with
        // the memory message; under slack 4 the same file loads.
        std::string message;
    } cases[] = {
        {"missing file", dir.path("missing.vkp"), 4, test::cannot_open(dir.path("missing.vkp"))},
        {"empty name", "", 4, test::cannot_open("")},
        {"directory", dir.path("folder"), 4, test::cannot_open(dir.path("folder"))},
        {"empty file under slack 0", dir.path("empty"), 0, test::no_memory_for(dir.path("empty"))},
        {"longer than a signed 32-bit size", dir.path("huge"), 4, test::no_memory_for(dir.path("huge"))},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        load_result r = load(c.path, c.slack);
        EXPECT_FALSE(r.loaded);
        EXPECT_EQ(r.size, 0);
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, c.message);
    }
}

#if !defined(_WIN32)
TEST(load_whole_file_linux, a_pipe_is_read_to_its_end)
{
    test::temp_dir dir;
    std::string path = dir.path("pipe.vkp");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    std::string contents;
    // More than a Linux pipe holds by default (64 KiB), so the loader has to take the contents in
    // several reads while the writer waits for room.
    for (int i = 0; contents.size() < 300000; ++i)
        contents += "0000" + std::to_string(i) + ": 0102 0304\r\n";
    // Opening a FIFO blocks until its other end is opened too, so the writer needs a thread of its
    // own.
    std::thread writer([&] { test::write_file(path, contents); });
    load_result r = load(path, 4);
    // Joined before the first ASSERT: returning from the test with a joinable thread would end the
    // whole program.
    writer.join();
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.size, static_cast<std::int32_t>(contents.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes.
    EXPECT_TRUE(r.block == contents + std::string(4, '\0'));
    EXPECT_EQ(r.console.err, "");
}

TEST(load_whole_file_linux, an_empty_pipe_follows_the_empty_file_rules)
{
    test::temp_dir dir;
    std::string path = dir.path("pipe.vkp");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    // A pipe has no length to ask for, so emptiness shows only at its end. Slack 4 must still give
    // four zero bytes, slack 0 the memory message.
    for (std::uint32_t slack : {4U, 0U}) {
        SCOPED_TRACE(slack);
        std::thread writer([&] { test::write_file(path, ""); });
        load_result r = load(path, slack);
        writer.join();
        EXPECT_EQ(r.loaded, slack != 0);
        EXPECT_EQ(r.block, std::string(slack, '\0'));
        EXPECT_EQ(r.console.err, slack != 0 ? "" : test::no_memory_for(path));
    }
}

TEST(load_whole_file_linux, a_character_device_is_read_for_the_length_its_seek_gives)
{
    // Seeking to the end of /dev/null gives 0, so it loads as an empty file does: no bytes, then
    // the slack.
    load_result r = load("/dev/null", 4);
    ASSERT_TRUE(r.loaded);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.block, std::string(4, '\0'));
}

/* Files in sysfs claim a length of a page and hold fewer bytes: the read
** comes back short of what the seek promised. */
TEST(load_whole_file_linux, a_read_short_of_the_length_is_a_read_error)
{
    const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    // The case needs a file that claims exactly a page; elsewhere it is skipped rather than
    // failed.
    if (stat(path, &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads short of its length here";
    load_result r = load(path, 4);
    EXPECT_FALSE(r.loaded);
    EXPECT_EQ(r.size, 0);
    EXPECT_EQ(r.console.err, test::read_error(path));
}

/* The block's allocation fails: one memory message, a null result, a zero
** size, the file closed and nothing left allocated (the leak checker of the
** sanitizer build watches the last). */
TEST(load_whole_file_linux, a_failed_allocation_gives_the_memory_message)
{
    test::temp_dir dir;
    std::string path = dir.path("a.vkp");
    test::write_file(path, "00001000: 0102 0304\r\n");
    std::size_t descriptors = test::open_descriptors();
    slack_count = 4;
    // Not zero, so the zero expected below must come from the loader.
    loaded_size = 7;
    char *block = nullptr;
    test::captured console;
    {
        test::capture capture;
        // Lives only in this block, so that the checks after it can allocate freely.
        test::failing_allocation fail(1);
        block = load_whole_file(path.c_str());
        // One attempt exactly: the loader gives up after the failure and does not try again.
        EXPECT_EQ(fail.allocations(), 1);
        console = capture.finish();
    }
    slack_count = 0;
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(loaded_size, 0);
    EXPECT_EQ(console.err, test::no_memory_for(path));
    EXPECT_EQ(console.out, "");
    // The same count as before the load shows that the file was closed on the failure path.
    EXPECT_EQ(test::open_descriptors(), descriptors);
}

/* A pipe's block grows as it fills; each of its allocations may fail. */
TEST(load_whole_file_linux, a_failed_allocation_while_a_pipe_grows_gives_the_memory_message)
{
    test::temp_dir dir;
    std::string path = dir.path("pipe.vkp");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    // Larger than the default pipe, so the writer is still blocked in write() when the loader
    // gives up. The loader closing its end is what releases it; with SIGPIPE ignored the write
    // then fails instead of killing the test.
    const std::string contents(200000, ';');
    /* The loader may stop reading before the writer is done. */
    auto old_handler = signal(SIGPIPE, SIG_IGN);
    // Fails the first, second and third allocation in turn, so the loader is stopped both before
    // it holds a block and while it is enlarging one.
    for (int nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        std::thread writer([&] {
            int fd = open(path.c_str(), O_WRONLY);
            ssize_t ignored = write(fd, contents.data(), contents.size());
            (void)ignored;
            close(fd);
        });
        slack_count = 4;
        test::capture capture;
        char *block = nullptr;
        {
            test::failing_allocation fail(nth);
            block = load_whole_file(path.c_str());
        }
        test::captured console = capture.finish();
        // The writer must be gone before the next round, which opens the same FIFO again.
        writer.join();
        slack_count = 0;
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(loaded_size, 0);
        EXPECT_EQ(console.err, test::no_memory_for(path));
    }
    signal(SIGPIPE, old_handler);
}
#endif

TEST(save_whole_file, writes_exactly_the_bytes_given)
{
    const std::string contents[] = {"", "\x03\x04", "a\0b\0"s, std::string(100000, '\xFF'), "LF \n CR LF \r\n Ctrl-Z \x1A"};
    test::temp_dir dir;
    std::string path = dir.path("out.bin");
    // Longer than any of the contents, so a save that wrote over the old file without cutting it
    // would leave a tail of x.
    test::write_file(path, std::string(200000, 'x'));
    for (const std::string &bytes : contents) {
        SCOPED_TRACE(bytes.size());
        save_result r = save(path, bytes);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.console.err, "");
        EXPECT_TRUE(test::read_file(path) == bytes) << "the file does not hold exactly the bytes saved";
    }
}

/* A save is all or nothing: a write that stops part way (here at the file
** size limit) leaves the old file exactly as it was, and nothing beside it. */
#if !defined(_WIN32)
TEST(save_whole_file_linux, a_write_that_stops_part_way_leaves_the_old_file_as_it_was)
{
    test::temp_dir dir;
    std::string path = dir.path("out.bin");
    const std::string old_bytes(200000, 'x');
    test::write_file(path, old_bytes);
    const std::string bytes(100000, '\x01');
    // Below the 100000 bytes to be saved, so the write can begin but not finish.
    constexpr rlim_t limit = 65536;
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit new_limit = old_limit;
    // Only the soft limit is lowered; the hard one stays, which lets an unprivileged process raise
    // it again afterwards.
    new_limit.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &new_limit), 0);
    save_result r = save(path, bytes);
    // The limit holds for the whole process, so it is lifted before the checks write or print
    // anything.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console.err, test::write_error(path));
    EXPECT_TRUE(test::read_file(path) == old_bytes) << "the old file was changed";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.root))
        ++entries;
    // The one entry is out.bin itself.
    EXPECT_EQ(entries, 1U) << "the new file was left behind";
    struct sigaction action {};
    // A null new action makes this a query. By default SIGXFSZ kills the process, so the save must
    // set it aside while writing and restore it afterwards.
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << "the file-size signal's action was not put back";
}

TEST(save_whole_file_linux, a_new_file_gets_ordinary_permission)
{
    test::temp_dir dir;
    mode_t old_mask = umask(022);
    save_result r = save(dir.path("new.bin"), "x");
    // The mask belongs to the process, so it goes back before an ASSERT can leave the test.
    umask(old_mask);
    struct stat info {};
    ASSERT_EQ(stat(dir.path("new.bin").c_str(), &info), 0);
    EXPECT_EQ(r.status, 0);
    // 0666 less the mask 022 is 0644. A file left with the private 0600 that temporary files
    // commonly get would fail here.
    EXPECT_EQ(info.st_mode & 0777, 0644U);
}

/* The action of `signal` now. */
sighandler_t action_of(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

/* A guard held for a run of saves stands between them, each save still
** turns the file-size limit into a failed write and puts its signal back,
** and the end of the run puts every action back. */
TEST(save_whole_file_linux, a_guard_for_the_run_stands_between_saves_and_goes_at_its_end)
{
    test::temp_dir dir;
    std::string path = dir.path("out.bin");
    // The later checks tell a guard by SIGTERM's action differing from the default, so it must be
    // the default to begin with.
    ASSERT_EQ(action_of(SIGTERM), SIG_DFL);
    guard_saves();
    EXPECT_NE(action_of(SIGTERM), SIG_DFL) << "no guard before the first save";
    EXPECT_EQ(save(path, "first").status, 0);
    EXPECT_NE(action_of(SIGTERM), SIG_DFL) << "the guard went with the first save";
    // The two signals have different lifetimes: SIGTERM's action lasts for the run, SIGXFSZ's only
    // for one save.
    EXPECT_EQ(action_of(SIGXFSZ), SIG_DFL) << "the file-size signal stays ignored between saves";
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit new_limit = old_limit;
    new_limit.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &new_limit), 0);
    // 100000 bytes against a limit of 65536: this save fails in the middle of the run, and the
    // next must succeed with the guard still up.
    save_result r = save(path, std::string(100000, '\x01'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(action_of(SIGXFSZ), SIG_DFL);
    EXPECT_EQ(save(path, "third").status, 0);
    end_guarded_saves();
    EXPECT_EQ(action_of(SIGTERM), SIG_DFL) << "the guard outlived the run";
    EXPECT_EQ(test::read_file(path), "third");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.root))
        ++entries;
    EXPECT_EQ(entries, 1U) << "a new file was left behind";
}

/* A signal between two saves of a guarded run ends the program by that
** signal, as it would with no guard. */
TEST(save_whole_file_linux, a_signal_between_guarded_saves_ends_the_program_as_it_would)
{
    test::temp_dir dir;
    std::string path = dir.path("out.bin");
    auto between = [&path] {
        guard_saves();
        save_whole_file(path.c_str(), "a", 1);
        raise(SIGTERM);
        // Reached only if the signal did not end the program; an ordinary exit then fails the
        // expectation.
        std::exit(0);
    };
    // The lambda runs in a child process, so neither the guard nor the signal touches the test
    // program.
    EXPECT_EXIT(between(), testing::KilledBySignal(SIGTERM), "");
    // Read by the parent: the save finished before the signal must have left its file in place.
    EXPECT_EQ(test::read_file(path), "a");
}

#endif

TEST(save_whole_file, failures_give_one_message_and_status_1)
{
    test::temp_dir dir;
    std::filesystem::create_directory(dir.path("folder"));
#if !defined(_WIN32)
    // Every write to /dev/full fails for lack of space, and the link lets the save meet that under
    // an ordinary name.
    ASSERT_EQ(symlink("/dev/full", dir.path("full.bin").c_str()), 0);
#endif
    struct failure_case {
        const char *name;
        std::string path;
        std::string message;
    } cases[] = {
        {"name of a directory", dir.path("folder"), test::cannot_create(dir.path("folder"))},
        {"directory that does not exist", dir.path("none/out.bin"), test::cannot_create(dir.path("none/out.bin"))},
#if !defined(_WIN32)
        {"full disk (Linux: /dev/full)", dir.path("full.bin"), test::write_error(dir.path("full.bin"))},
#endif
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        // There must be something to write: an empty save to /dev/full succeeds, as the next test
        // shows.
        save_result r = save(c.path, "\x01\x02\x03");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.console.out, "");
        EXPECT_EQ(r.console.err, c.message);
    }
    // The save must not make the missing directory on its way to failing.
    EXPECT_FALSE(test::exists(dir.path("none")));
}

#if !defined(_WIN32)
TEST(save_whole_file_linux, nothing_to_write_to_a_full_disk_succeeds)
{
    test::temp_dir dir;
    ASSERT_EQ(symlink("/dev/full", dir.path("full.bin").c_str()), 0);
    // The device refuses only actual bytes, so with none to write there is nothing to fail and no
    // message.
    save_result r = save(dir.path("full.bin"), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console.err, "");
}

#endif

} // namespace
