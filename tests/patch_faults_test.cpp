/*
** dravik-patch's write of the image is all or nothing: every way in which
** the save can fail (a full disk, a write, flush, close or rename that
** fails, a read-only file system) or be stopped part way (killed at its
** write, flush or rename) leaves the image exactly as it was, and no new
** file beside it (but after a SIGKILL at the rename, by when the new file
** has its name beside the image, and nothing can clean up after it).
**
** The failures of single calls are injected with strace on the calls made
** on the save's new file, for a small image, written whole, and a large
** one, written part by part beside the verification; a full disk and a read-only file system are a
** small tmpfs mounted in a mount namespace of the test's own.
*/
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"
#include "trace_support.h"

namespace {

const std::string patch_binary = DRAVIK_PATCH_BINARY;

/* An image of 40 KiB whose bytes 4 and 5 are 01 02, and a script that
** patches them; on a tmpfs of 64 KiB the image fits and its copy does
** not. */
std::string old_image()
{
    std::string bytes(std::size_t{40} * 1024, '\x5A');
    bytes[4] = '\x01';
    bytes[5] = '\x02';
    return bytes;
}
const std::string script = "00000004: 0102 0304\r\n";
const std::string applied = "a.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 2\n";

std::string failed(const std::string &why) { return applied + "dravik-patch: cannot write img.bin: " + why + "; it is as it was\n"; }

/* An image of 9 MiB, patched near both ends: its new file is written part
** by part as the lines are verified, and flushed once on the way by a
** thread of its own. */
std::string large_image()
{
    std::string bytes(std::size_t{9} << 20, '\x5A');
    bytes[4] = '\x01';
    bytes[5] = '\x02';
    bytes[0x8FFFF0] = '\x05';
    bytes[0x8FFFF1] = '\x06';
    return bytes;
}
const std::string large_script = "00000004: 0102 0304\r\n008FFFF0: 0506 0708\r\n";

std::string large_failed(const std::string &why)
{
    return "a.vkp: applied 2, already applied 0, mismatched 0, invalid 0, bytes changed 4\n"
           "dravik-patch: cannot write img.bin: " +
           why + "; it is as it was\n";
}

enum class way { inject, small_disk, read_only };

struct fault_case {
    const char *name;
    way how;
    const char *call;   /* the call of the save's new file that strace fails or stops */
    const char *inject; /* what strace does to it: error=E or signal=SIGKILL */
    int status;
    std::string err; /* "" for a killed run, whose messages are not looked at */
};

const std::vector<fault_case> &fault_cases()
{
    static const std::vector<fault_case> cases = {
        {"the disk is full at the write", way::inject, "write", "error=ENOSPC", 2,
         failed("writing its new file failed: No space left on device")},
        {"the write fails", way::inject, "write", "error=EIO", 2, failed("writing its new file failed: Input/output error")},
        {"the flush to the disk fails", way::inject, "fsync", "error=EIO", 2,
         failed("flushing its new file to the disk failed: Input/output error")},
        {"the close fails", way::inject, "close", "error=EIO", 2,
         failed("closing its new file failed: Input/output error")},
        {"the rename fails", way::inject, "rename", "error=EACCES", 2,
         failed("its new file cannot be renamed over it: Permission denied")},
        {"killed at the write", way::inject, "write", "signal=SIGKILL", 128 + SIGKILL, ""},
        {"killed at the flush", way::inject, "fsync", "signal=SIGKILL", 128 + SIGKILL, ""},
        {"killed at the rename", way::inject, "rename", "signal=SIGKILL", 128 + SIGKILL, ""},
        {"a full small disk", way::small_disk, nullptr, nullptr, 2,
         failed("writing its new file failed: No space left on device")},
        {"a read-only file system", way::read_only, nullptr, nullptr, 2,
         failed("it may not be written: Read-only file system")},
    };
    return cases;
}

/* The large image's cases: a write of a later part than the first, and
** the flush on the way (fdatasync; the last flush is an fsync). */
const std::vector<fault_case> &large_fault_cases()
{
    static const std::vector<fault_case> cases = {
        {"a later part's write fails", way::inject, "write", "error=EIO", 2,
         large_failed("writing its new file failed: Input/output error")},
        {"the disk is full at a later part", way::inject, "write", "error=ENOSPC", 2,
         large_failed("writing its new file failed: No space left on device")},
        {"killed at a later part's write", way::inject, "write", "signal=SIGKILL", 128 + SIGKILL, ""},
        {"the flush on the way fails", way::inject, "fdatasync", "error=EIO", 2,
         large_failed("flushing its new file to the disk failed: Input/output error")},
        {"killed at the flush on the way", way::inject, "fdatasync", "signal=SIGKILL", 128 + SIGKILL, ""},
    };
    return cases;
}

/* The image and the script of a case. */
struct case_files {
    std::string image;
    std::string script;
    int which; /* the write on the new file that is injected: its first, or a later one */
};

void make_files(const std::string &dir, const case_files &files)
{
    test::write_file(dir + "/img.bin", files.image);
    test::write_file(dir + "/a.vkp", files.script);
}

/* One case, in the directory "disk" of a fresh directory (a tmpfs there
** for the cases that need one). */
void check_fault(const fault_case &c, const std::string &strace, const case_files &files)
{
    test::temp_dir dir;
    std::string disk = dir.path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (c.how != way::inject) {
        std::string why = test::mount_small_tmpfs(disk, "64k");
        if (!why.empty())
            DRAVIK_SKIP("no small tmpfs here: " << why);
    }
    test::unmount_at_exit unmount(disk);
    make_files(disk, files);
    if (c.how == way::read_only) {
        std::string why = test::remount_read_only(disk);
        ASSERT_EQ(why, "");
    }

    const std::vector<std::string> args{"img.bin", "a.vkp"};
    test::run_result r{};
    if (c.how == way::inject) {
        test::temp_dir rehearsal;
        make_files(rehearsal.root, files);
        int which = std::string(c.call) == "write" ? files.which : 1;
        /* The new file is unnamed until it is named beside the image for
        ** the rename: its descriptor shows as DIR/#INODE (deleted). */
        std::string fragment = std::string(c.call) == "rename" ? ".img.bin." : "/#";
        int n = test::nth_call(strace, patch_binary, c.call, fragment, args, rehearsal.root, which);
        ASSERT_GT(n, 0) << "dravik-patch made no such call on the image's new file";
        std::vector<std::string> traced{"-f", "-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
                                        std::string("inject=") + c.call + ":" + c.inject + ":when=" + std::to_string(n),
                                        patch_binary};
        traced.insert(traced.end(), args.begin(), args.end());
        r = test::run(strace, traced, disk, test::env_under_a_tracer());
    } else {
        r = test::run(patch_binary, args, disk);
    }
    EXPECT_EQ(r.status, c.status);
    if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(test::read_file(disk + "/img.bin") == files.image) << "the image was changed";
    std::vector<std::string> left = test::leftovers(disk);
    if (c.status == 128 + SIGKILL) {
        /* Only the named new file, at the rename, can be left behind. */
        EXPECT_EQ(left.size(), std::string(c.call) == "rename" ? 1U : 0U);
    } else {
        EXPECT_EQ(left, std::vector<std::string>{}) << "a new file of the save was left behind";
    }
}

/* "under_strace" in the name keeps the test out of the valgrind run. */
TEST(dravik_patch_faults, the_image_stays_as_it_was_under_strace)
{
    test::temp_dir probe;
    std::string strace = test::usable_strace(probe.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    for (const fault_case &c : fault_cases()) {
        if (c.how != way::inject)
            continue;
        SCOPED_TRACE(c.name);
        check_fault(c, strace, case_files{old_image(), script, 1});
    }
    for (const fault_case &c : large_fault_cases()) {
        SCOPED_TRACE(c.name);
        check_fault(c, strace, case_files{large_image(), large_script, 2});
    }
}

/* Whether /proc/PID/maps shows a mapping of `path`. */
bool maps_file(int pid, const std::string &path)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

/* The state letter of `pid` ("R", "S", "t" when stopped under a tracer,
** "Z"...), or "" once it is gone. */
std::string state_of(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    std::string state;
    while (status >> field && field != "State:") {
    }
    status >> state;
    return state;
}

/* Whether `pid` is stopped (by a signal, under the tracer) in the system
** call `number`. */
bool stopped_in(int pid, long number)
{
    std::string state = state_of(pid);
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long in_call = -1;
    call >> in_call;
    return (state == "t" || state == "T") && in_call == number;
}

/* dravik-patch run on img.bin and a.vkp in `dir`, held by strace with
** SIGSTOP at the new file's fallocate, which comes after the script is
** mapped and its reading begun and after the image is mapped, and before
** any line is applied; the test cuts `cut` to one page there and lets the
** run go on.  An empty result's status (-1) when the run was not held. */
test::run_result run_with_a_file_cut_short(const test::temp_dir &dir, const std::string &strace, const std::string &cut)
{
    std::vector<std::string> traced{"-f", "-o", "/dev/null", "-e", "trace=fallocate",
                                    "-e", "inject=fallocate:signal=SIGSTOP", patch_binary, "img.bin", "a.vkp"};
    test::running tracer = test::start(strace, traced, dir.root, test::env_under_a_tracer());
    int child = 0;
    bool held = false;
    for (int look = 0; look < 100000 && !held; ++look) {
        child = test::child_of(tracer.pid);
        held = child != 0 && maps_file(child, cut) && stopped_in(child, SYS_fallocate);
        if (!held)
            usleep(200);
    }
    if (!held) {
        if (child > 0)
            kill(child, SIGKILL);
        kill(tracer.pid, SIGKILL);
        test::finish(tracer);
        return test::run_result{-1, "", ""};
    }
    EXPECT_EQ(truncate(cut.c_str(), 4096), 0);
    /* SIGCONT whenever the run stands stopped in the call, until it ends:
    ** one sent while strace is still on its way to the stop is undone by
    ** the stop. */
    for (int look = 0; look < 100000 && !state_of(child).empty() && state_of(child) != "Z"; ++look) {
        if (stopped_in(child, SYS_fallocate))
            kill(child, SIGCONT);
        usleep(200);
    }
    return test::finish(tracer);
}

/* A mapped file cut short by another program while it is being patched or
** read loses the mapped pages past its new end: they read as zeros, the
** run says so (status 2) and writes nothing, and leaves no new file
** behind.  The script has more lines than the reading keeps ahead of the
** application (which waits at the fallocate), so that part of it is still
** to be read when it is cut. */
TEST(dravik_patch_faults, a_file_cut_short_while_it_is_patched_under_strace)
{
    test::temp_dir probe;
    std::string strace = test::usable_strace(probe.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    std::string long_script;
    for (unsigned line = 0; line < 100000; ++line) {
        char text[32];
        std::snprintf(text, sizeof text, "%08X: 5A 5B\r\n", 0x10 * line + 0x10);
        long_script += text;
    }
    struct cut_case {
        const char *cut;
        const char *script;
        const char *said;
    };
    const cut_case cases[] = {
        {"img.bin", large_script.c_str(), "dravik-patch: img.bin was cut short while it was being patched: nothing written\n"},
        {"a.vkp", long_script.c_str(), "dravik-patch: a.vkp was cut short while it was being read: nothing written\n"},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.cut);
        test::temp_dir dir;
        std::string root = test::real_path(dir.root);
        test::write_file(root + "/img.bin", large_image());
        test::write_file(root + "/a.vkp", c.script);
        test::run_result r = run_with_a_file_cut_short(dir, strace, root + "/" + c.cut);
        ASSERT_NE(r.status, -1) << "dravik-patch was not held at its fallocate with " << c.cut << " mapped";
        EXPECT_EQ(r.status, 2);
        const std::string said = c.said;
        ASSERT_GE(r.err.size(), said.size());
        EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said);
        std::string image = large_image();
        if (c.cut == std::string("img.bin"))
            image.resize(4096);
        EXPECT_TRUE(test::read_file(root + "/img.bin") == image);
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{});
    }
}

TEST(dravik_patch_faults, a_full_or_read_only_tmpfs_in_a_mount_namespace_keeps_the_image)
{
    for (const fault_case &c : fault_cases()) {
        if (c.how == way::inject)
            continue;
        SCOPED_TRACE(c.name);
        check_fault(c, "", case_files{old_image(), script, 1});
    }
}

} // namespace
