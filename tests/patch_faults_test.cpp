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
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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

/* An image of `size` bytes that the script of its size patches near both
** ends (at 4 and 16 bytes before its end). */
std::string image_patched_near_ends(std::size_t size)
{
    std::string bytes(size, '\x5A');
    bytes[4] = '\x01';
    bytes[5] = '\x02';
    bytes[size - 16] = '\x05';
    bytes[size - 15] = '\x06';
    return bytes;
}
/* An image of 9 MiB: its new file is written part by part as the lines
** are verified, and flushed once on the way by a thread of its own. */
std::string large_image() { return image_patched_near_ends(std::size_t{9} << 20); }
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

/*
** The backup (--backup) under faults: a link that the file system refuses
** is a copy instead; a copy that fails, and a save of the image that fails
** after the backup, leave the image as it was and no backup, nor any new
** file beside them.  The image has a second name in the cases that want
** the copy from the start.
*/
struct backup_fault {
    const char *name;
    const char *call;     /* the call injected */
    const char *fragment; /* what its line in the log holds */
    const char *inject;
    std::string err;
    int status;
    bool second_name; /* the image has another hard link: it is copied */
    bool backup_left; /* img.bin.orig holds the old image afterwards, and img.bin the new */
};

TEST(dravik_patch_faults, a_failed_backup_writes_nothing_under_strace)
{
    test::temp_dir probe;
    std::string strace = test::usable_strace(probe.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    const std::string nothing = "dravik-patch: no backup of img.bin could be made: nothing written\n";
    const std::string renamed_not = applied + "dravik-patch: cannot write img.bin: its new file cannot be renamed over it: "
                                              "Permission denied; it is as it was\n";
    const backup_fault cases[] = {
        {"a link refused by the file system: a copy", "link", "img.bin.orig", "error=EXDEV",
         applied + "dravik-patch: wrote img.bin\n", 0, false, true},
        {"the copy's write fails", "write", "/#", "error=ENOSPC",
         applied + "dravik-patch: cannot write img.bin.orig: writing its new file failed: No space left on device; "
                   "nothing written\n" +
             nothing,
         2, true, false},
        {"the copy's flush fails", "fsync", "/#", "error=EIO",
         applied + "dravik-patch: cannot write img.bin.orig: flushing its new file to the disk failed: "
                   "Input/output error; nothing written\n" +
             nothing,
         2, true, false},
        {"the image's save fails after a linked backup: the backup is taken away", "rename", ".img.bin.",
         "error=EACCES", renamed_not, 2, false, false},
        {"the image's save fails after a copied backup: the backup is taken away", "rename", ".img.bin.",
         "error=EACCES", renamed_not, 2, true, false},
    };
    for (const backup_fault &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        auto make = [&c](const std::string &where) {
            test::write_file(where + "/img.bin", old_image());
            test::write_file(where + "/a.vkp", script);
            if (c.second_name) {
                ASSERT_EQ(link((where + "/img.bin").c_str(), (where + "/other.bin").c_str()), 0);
            }
        };
        make(dir.root);
        struct stat before {};
        ASSERT_EQ(stat(dir.path("img.bin").c_str(), &before), 0);
        const std::vector<std::string> args{"--backup", "img.bin", "a.vkp"};
        std::vector<std::string> traced{"-f", "-o", "/dev/null"};
        test::temp_dir rehearsal;
        make(rehearsal.root);
        int n = test::nth_call(strace, patch_binary, c.call, c.fragment, args, rehearsal.root);
        ASSERT_GT(n, 0) << "dravik-patch made no such call";
        traced.insert(traced.end(), {"-e", std::string("trace=") + c.call, "-e",
                                     std::string("inject=") + c.call + ":" + c.inject + ":when=" + std::to_string(n)});
        traced.push_back(patch_binary);
        traced.insert(traced.end(), args.begin(), args.end());
        test::run_result r = test::run(strace, traced, dir.root, test::env_under_a_tracer());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::string patched = old_image();
        patched[4] = '\x03';
        patched[5] = '\x04';
        EXPECT_TRUE(test::read_file(dir.path("img.bin")) == (c.backup_left ? patched : old_image()))
            << "the image is not what the run says";
        EXPECT_EQ(test::exists(dir.path("img.bin.orig")), c.backup_left);
        if (c.backup_left) {
            EXPECT_TRUE(test::read_file(dir.path("img.bin.orig")) == old_image());
            struct stat backup {};
            ASSERT_EQ(stat(dir.path("img.bin.orig").c_str(), &backup), 0);
            EXPECT_NE(backup.st_ino, before.st_ino) << "the backup is not a copy";
        }
        EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{}) << "a new file was left behind";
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

/*
** What a save keeps of the file it replaces, and what it will not do, for
** both tools: dravik's save of w.bin from w.vkp, and dravik-patch's of
** out.bin (-o) from img.bin and a.vkp.  Run as root (as CI runs), so that
** files of another user can be made.
*/
namespace keeping {

const std::string old_bytes = "old";

/* The files each tool reads, in `dir`. */
void make_inputs(const std::string &dir)
{
    test::write_file(dir + "/w.vkp", script);
    test::write_file(dir + "/img.bin", old_image());
    test::write_file(dir + "/a.vkp", script);
}

/* The bytes each tool writes from make_inputs. */
const std::string dravik_bytes = "\x03\x04";
std::string patched_image()
{
    std::string bytes = old_image();
    bytes[4] = '\x03';
    bytes[5] = '\x04';
    return bytes;
}

struct tool {
    const char *name;
    const char *output;
    std::vector<std::string> args;
};
const tool tools[] = {
    {"dravik", "w.bin", {"w.vkp"}},
    {"dravik-patch", "out.bin", {"-o", "out.bin", "img.bin", "a.vkp"}},
};

test::run_result run_tool(const tool &t, const std::string &dir, void (*in_child)() = nullptr)
{
    return test::run(std::string(t.name) == "dravik" ? DRAVIK_BINARY : patch_binary, t.args, dir, {}, in_child);
}

std::string new_bytes(const tool &t) { return std::string(t.name) == "dravik" ? dravik_bytes : patched_image(); }

/* The user and group "nobody" and "nogroup" (65534 where they are
** missing). */
uid_t nobody() { return 65534; }
gid_t nogroup() { return 65534; }

/* Every extended attribute of `path` (its access control list among
** them), as "name=value" lines. */
std::string attributes_of(const std::string &path)
{
    char names[4096];
    ssize_t n = llistxattr(path.c_str(), names, sizeof names);
    std::vector<std::string> lines;
    for (ssize_t at = 0; n > 0 && at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        ssize_t size = lgetxattr(path.c_str(), names + at, value, sizeof value);
        lines.push_back(std::string(names + at) + "=" + test::hex(std::string(value, size < 0 ? 0 : static_cast<std::size_t>(size))));
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string &line : lines)
        all += line + "\n";
    return all;
}

/* An access control list as the system stores it (system.posix_acl_access):
** the owner rw-, the user nobody rw-, the owning group r--, the mask rw-
** and others r--. */
std::string acl_with_nobody()
{
    std::string acl;
    auto put32 = [&acl](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            acl += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        put32(static_cast<std::uint32_t>(tag) | static_cast<std::uint32_t>(perm) << 16);
        put32(id);
    };
    put32(2);
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 6, nobody());
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 6, 0xFFFFFFFF);
    entry(0x20, 4, 0xFFFFFFFF);
    return acl;
}

/* An old output owned by nobody:nogroup with set-user-ID and set-group-ID
** (-rwsr-sr-x), an access control list that lets nobody write (so its
** group bits, the list's mask, read rw-) and an attribute of the user's.
** As root, each tool keeps all of it, and the file's bytes are new. */
TEST(save_keeps, owner_mode_acl_and_attributes_as_root)
{
    if (geteuid() != 0)
        DRAVIK_SKIP("not root: a file of another user cannot be made");
    for (const tool &t : tools) {
        SCOPED_TRACE(t.name);
        for (bool with_attributes : {false, true}) {
            SCOPED_TRACE(with_attributes ? "with an access control list and an attribute" : "set-user-ID");
            test::temp_dir dir;
            make_inputs(dir.root);
            std::string out = dir.path(t.output);
            test::write_file(out, old_bytes);
            ASSERT_EQ(chown(out.c_str(), nobody(), nogroup()), 0);
            ASSERT_EQ(chmod(out.c_str(), with_attributes ? 0644 : 06755), 0);
            if (with_attributes) {
                std::string acl = acl_with_nobody();
                if (setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
                    setxattr(out.c_str(), "user.tag", "kept", 4, 0) != 0)
                    DRAVIK_SKIP("no access control lists or user attributes here: " << std::strerror(errno));
            }
            struct stat before {};
            ASSERT_EQ(stat(out.c_str(), &before), 0);
            std::string attributes = attributes_of(out);
            test::run_result r = run_tool(t, dir.root);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(test::read_file(out) == new_bytes(t));
            struct stat after {};
            ASSERT_EQ(stat(out.c_str(), &after), 0);
            EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
            EXPECT_EQ(after.st_uid, nobody());
            EXPECT_EQ(after.st_gid, nogroup());
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
            EXPECT_EQ(attributes_of(out), attributes);
            EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{});
        }
    }
}

/* Run as nobody:nogroup, in_child. */
void become_nobody()
{
    if (setgroups(0, nullptr) != 0 || setgid(nogroup()) != 0 || setuid(nobody()) != 0)
        _exit(125);
}

/* A user who may write another's set-user-ID file, but not give the new
** file its owner, gets the file with the two bits cleared: they are not
** carried over to the new owner. */
TEST(save_keeps, no_set_user_id_for_a_new_owner)
{
    if (geteuid() != 0)
        DRAVIK_SKIP("not root: the run cannot be made another user's");
    for (const tool &t : tools) {
        SCOPED_TRACE(t.name);
        test::temp_dir dir;
        ASSERT_EQ(chmod(dir.root.c_str(), 0755), 0);
        std::string work = dir.path("work");
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        make_inputs(work);
        ASSERT_EQ(chown(work.c_str(), nobody(), nogroup()), 0);
        std::string out = work + "/" + t.output;
        test::write_file(out, old_bytes);
        ASSERT_EQ(chmod(out.c_str(), 06777), 0);
        test::run_result r = run_tool(t, work, become_nobody);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::read_file(out) == new_bytes(t));
        struct stat after {};
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, nobody());
        EXPECT_EQ(after.st_mode & 07777, 0777U);
    }
}

/* fs.protected_symlinks set to 1 for the time of a test, and put back. */
struct protected_links {
    protected_links()
    {
        std::ifstream in(path);
        in >> before;
        std::ofstream outf(path);
        outf << "1\n";
        outf.close();
        std::ifstream check(path);
        check >> now;
    }
    ~protected_links()
    {
        if (before != "1" && !before.empty()) {
            std::ofstream outf(path);
            outf << before << "\n";
        }
    }
    protected_links(const protected_links &) = delete;
    protected_links &operator=(const protected_links &) = delete;
    const char *path = "/proc/sys/fs/protected_symlinks";
    std::string before;
    std::string now;
};

/* Under fs.protected_symlinks, a link of another user's in a sticky
** world-writable directory is not followed (an open of it for writing,
** as the shell's `>` makes, is refused): the save fails as one whose new
** file cannot be made, and the file the link leads to, existing or not,
** is not touched.  A link of root's own there is followed as ever. */
TEST(save_keeps, links_are_followed_only_as_the_system_follows_them)
{
    if (geteuid() != 0)
        DRAVIK_SKIP("not root: a link of another user cannot be made");
    protected_links setting;
    if (setting.now != "1")
        DRAVIK_SKIP("fs.protected_symlinks cannot be set here");
    struct link_case {
        const char *name;
        bool others;  /* the link is nobody's */
        bool target;  /* the file it leads to exists */
    };
    const link_case cases[] = {
        {"another user's link to a file", true, true},
        {"another user's link to no file", true, false},
        {"root's own link to a file", false, true},
        {"root's own link to no file", false, false},
    };
    for (const tool &t : tools) {
        SCOPED_TRACE(t.name);
        for (const link_case &c : cases) {
            SCOPED_TRACE(c.name);
            test::temp_dir dir;
            std::string sticky = dir.path("sticky");
            ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
            ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
            make_inputs(sticky);
            std::string victim = dir.path("victim");
            if (c.target)
                test::write_file(victim, old_bytes);
            std::string link = sticky + "/" + t.output;
            ASSERT_EQ(symlink("../victim", link.c_str()), 0);
            if (c.others) {
                ASSERT_EQ(lchown(link.c_str(), nobody(), nogroup()), 0);
            }
            test::run_result r = run_tool(t, sticky);
            struct stat info {};
            EXPECT_EQ(lstat(link.c_str(), &info), 0);
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is no longer one";
            if (c.others) {
                bool dravik = std::string(t.name) == "dravik";
                EXPECT_EQ(r.status, dravik ? 3 : 2);
                EXPECT_EQ(r.err, dravik ? test::cannot_create(t.output)
                                        : applied + "dravik-patch: cannot write out.bin: no new file can be made "
                                                    "beside it: Permission denied; it is as it was\n");
                if (c.target)
                    EXPECT_EQ(test::read_file(victim), old_bytes);
                else
                    EXPECT_FALSE(test::exists(victim));
            } else {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(test::read_file(victim) == new_bytes(t));
            }
            EXPECT_EQ(test::leftovers(sticky), std::vector<std::string>{});
            EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{});
        }
    }
}

} // namespace keeping

/*
** Each tool killed at random moments of a save of a few MiB, by SIGKILL
** and by every signal whose default action ends a program: the output is
** the old one or the new one, whole, and nothing is left beside it, on a
** file system with unnamed files (a tmpfs where the test may mount one,
** else the directory of the test's files).
** A signal that the tool catches ends it as the signal would (the status
** says that signal).  A SIGKILL over an old output can leave the new file
** only in the instant between its naming beside the output and the
** rename, and then whole.  "killed_at_random" keeps the test's thousands
** of runs out of the valgrind run.
*/
namespace killing {

#if defined(__SANITIZE_ADDRESS__)
#define DRAVIK_FAULTS_CAUGHT_BY_THE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVIK_FAULTS_CAUGHT_BY_THE_SANITIZER 1
#endif
#endif

/* The signals whose default action ends a program (signal(7)), SIGKILL
** last.  Under AddressSanitizer, whose handlers of SIGSEGV, SIGBUS and
** SIGFPE report the fault and can deadlock when another process sends
** one, those three are left out: they are the sanitizer's, not the
** tool's. */
std::vector<int> ending_signals()
{
    std::vector<int> signals{SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGUSR1, SIGUSR2, SIGPIPE,
                             SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#if !defined(DRAVIK_FAULTS_CAUGHT_BY_THE_SANITIZER)
    signals.insert(signals.end(), {SIGBUS, SIGFPE, SIGSEGV});
#endif
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if defined(SIGPWR)
    signals.push_back(SIGPWR);
#endif
    signals.push_back(SIGRTMIN);
    signals.push_back(SIGRTMAX);
    signals.push_back(SIGKILL);
    return signals;
}

/* A script of one-field lines under the no-old-column flag that gives
** about 1 MiB, and an image of 2 MiB patched at both ends. */
std::string long_script()
{
    std::string text = "#pragma enable old_equal_ff\r\n";
    for (int line = 0; line < 32768; ++line)
        text += "0: " + std::string(64, static_cast<char>('A' + line % 6)) + "\r\n";
    return text;
}
std::string two_mib_image() { return image_patched_near_ends(std::size_t{2} << 20); }
const std::string image_script = "00000004: 0102 0304\r\n001FFFF0: 0506 0708\r\n";

std::string old_bytes_text() { return "old"; }

/* No core files: the signals that dump one would fill the directory. */
void no_core()
{
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

/* One run of `program` in `dir` with standard output and error thrown
** away, killed by `signal` a random moment after its start; its status
** (128 + the signal when that ended it).  Threads may make runs side by
** side: posix_spawn, unlike fork in a program with threads, is safe. */
int killed_run(const std::string &program, const std::vector<std::string> &args, const std::string &dir, int signal,
               int delay_us)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    kill(pid, signal);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(save_leaves_nothing, killed_at_random)
{
    test::temp_dir dir;
    /* On a tmpfs where the test may mount one, a flush to the disk costs
    ** nothing, and the runs are quick. */
    std::string mounted = test::mount_small_tmpfs(dir.root, "256m");
    test::unmount_at_exit unmount(dir.root);
    int probe = open(dir.root.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        DRAVIK_SKIP("the test's directory has no unnamed files (O_TMPFILE): " << std::strerror(errno));
    close(probe);
    test::write_file(dir.path("w.vkp"), long_script());
    test::write_file(dir.path("img.bin"), two_mib_image());
    test::write_file(dir.path("a.vkp"), image_script);
    test::run_result once = test::run(DRAVIK_BINARY, {"w.vkp"}, dir.root);
    ASSERT_EQ(once.status, 0);
    const std::string dravik_out = test::read_file(dir.path("w.bin"));
    once = test::run(patch_binary, {"-o", "out.bin", "img.bin", "a.vkp"}, dir.root);
    ASSERT_EQ(once.status, 0) << once.err;
    const std::string patch_out = test::read_file(dir.path("out.bin"));

    struct tool_run {
        const char *program;
        std::vector<std::string> args;
        const char *output;
        const std::string *bytes;
    };
    const tool_run tools[] = {
        {DRAVIK_BINARY, {"w.vkp"}, "w.bin", &dravik_out},
        {DRAVIK_PATCH_BINARY, {"-o", "out.bin", "img.bin", "a.vkp"}, "out.bin", &patch_out},
    };
    /* Every signal a hundred times over an old output, and SIGKILL a
    ** hundred times more where there is none yet. */
    struct kill_case {
        int signal;
        bool over_old;
    };
    std::vector<kill_case> work;
    for (int s : ending_signals())
        for (int i = 0; i < 100; ++i)
            work.push_back({s, true});
    for (int i = 0; i < 100; ++i)
        work.push_back({SIGKILL, false});
    rlimit core_before{};
    getrlimit(RLIMIT_CORE, &core_before);
    no_core();
    constexpr unsigned workers = 8;
    for (const tool_run &t : tools) {
        SCOPED_TRACE(t.program);
        std::atomic<int> bad{0};
        std::atomic<std::size_t> next{0};
        auto worker = [&](unsigned number) {
            std::string home = dir.path(std::string(t.output) + "-" + std::to_string(number));
            mkdir(home.c_str(), 0755);
            for (const char *input : {"w.vkp", "img.bin", "a.vkp"})
                symlink(dir.path(input).c_str(), (home + "/" + input).c_str());
            std::mt19937 random(std::random_device{}() + number);
            std::uniform_int_distribution<int> delay_us(0, 3000);
            std::string out = home + "/" + t.output;
            for (std::size_t i = next++; i < work.size() && bad < 5; i = next++) {
                const kill_case &c = work[i];
                if (c.over_old)
                    test::write_file(out, old_bytes_text());
                else
                    unlink(out.c_str());
                int status = killed_run(t.program, t.args, home, c.signal, delay_us(random));
                std::string what = "signal " + std::to_string(c.signal) + (c.over_old ? " over an old output" : "");
                bool ok = status == 0 || status == 128 + c.signal;
                EXPECT_TRUE(ok) << what << ": status " << status;
                std::string left = test::exists(out) ? test::read_file(out) : "(none)";
                bool whole = left == *t.bytes || left == (c.over_old ? old_bytes_text() : "(none)");
                EXPECT_TRUE(whole) << what << ": the output holds " << left.size() << " other bytes";
                for (const std::string &name : test::leftovers(home)) {
                    std::string path = home;
                    path += "/";
                    path += name;
                    bool allowed = c.signal == SIGKILL && c.over_old && test::read_file(path) == *t.bytes;
                    EXPECT_TRUE(allowed) << what << ": left behind: " << name;
                    ok = ok && allowed;
                    unlink(path.c_str());
                }
                if (!ok || !whole)
                    ++bad;
            }
        };
        std::vector<std::thread> threads;
        for (unsigned n = 0; n < workers; ++n)
            threads.emplace_back(worker, n);
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_LT(bad.load(), 5) << "more runs failed; the rest were not run";
    }
    setrlimit(RLIMIT_CORE, &core_before);
}

} // namespace killing

/*
** Another writer meets the image while a run of dravik-patch is flushing
** its new image, held there by strace (its first fsync made to wait): a
** second dravik-patch run waits for the first's lock and verifies against
** the image that the first wrote; a program that takes no lock and writes
** the image then makes the first run find the change at its last look
** before the rename, and write nothing.  The tests wait for the run to
** reach the fsync (its line in strace's log) and for the second run to
** wait on the lock, not for any length of time.
*/
namespace turns {

/* An image of 4 KiB of zeros; a.vkp patches its byte 0x10 from 00 to 11,
** b.vkp from 11 to 22: b verifies only on the image that a wrote. */
const std::string zeros(4096, '\0');
const std::string first_script = "00000010: 00 11\r\n";
const std::string second_script = "00000010: 11 22\r\n";
const std::string first_applied = "a.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n";

/* Whether the log at `path` shows a call of fsync begun. */
bool log_shows_fsync(const std::string &path)
{
    return test::exists(path) && test::read_file(path).find("fsync(") != std::string::npos;
}

/* Whether `pid`, not traced, is in the system call `number` (waiting in
** it), or false once it is gone. */
bool waiting_in(int pid, long number)
{
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long in_call = -1;
    call >> in_call;
    return in_call == number;
}

/* Start dravik-patch on img.bin and a.vkp in `dir` under strace, its first
** fsync held for a few seconds, and return once the log shows the fsync
** begun; `reached` false when it never did. */
test::running held_at_the_flush(const test::temp_dir &dir, const std::string &strace, bool *reached)
{
    const std::string log = dir.path("flush.log");
    std::vector<std::string> traced{"-f",  "-o", log, "-e", "trace=fsync", "-e", "inject=fsync:delay_enter=4000000:when=1",
                                    patch_binary, "img.bin", "a.vkp"};
    test::running first = test::start(strace, traced, dir.root, test::env_under_a_tracer());
    *reached = false;
    for (int look = 0; look < 200000 && !*reached; ++look) {
        *reached = log_shows_fsync(log);
        if (!*reached)
            usleep(200);
    }
    return first;
}

TEST(dravik_patch_turns, a_second_run_waits_and_verifies_against_the_first_under_strace)
{
    test::temp_dir dir;
    std::string strace = test::usable_strace(dir.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    test::write_file(dir.path("img.bin"), zeros);
    test::write_file(dir.path("a.vkp"), first_script);
    test::write_file(dir.path("b.vkp"), second_script);
    bool reached = false;
    test::running first = held_at_the_flush(dir, strace, &reached);
    ASSERT_TRUE(reached) << "the first run never reached its flush";
    test::running second = test::start(patch_binary, {"img.bin", "b.vkp"}, dir.root);
    /* Seen waiting on the lock, or already ended (a slow machine past the
    ** first's delay, where the order is the same). */
    for (int look = 0; look < 200000 && !waiting_in(second.pid, SYS_flock) && state_of(second.pid) != "Z"; ++look)
        usleep(200);
    test::run_result a = test::finish(first);
    test::run_result b = test::finish(second);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, first_applied + "dravik-patch: wrote img.bin\n");
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.err, "b.vkp: applied 1, already applied 0, mismatched 0, invalid 0, bytes changed 1\n"
                     "dravik-patch: wrote img.bin\n");
    std::string expected = zeros;
    expected[0x10] = '\x22';
    EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(expected));
    EXPECT_TRUE(test::leftovers(dir.root).empty());
}

TEST(dravik_patch_turns, a_writer_that_takes_no_lock_is_not_overwritten_under_strace)
{
    test::temp_dir dir;
    std::string strace = test::usable_strace(dir.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    test::write_file(dir.path("img.bin"), zeros);
    test::write_file(dir.path("a.vkp"), first_script);
    bool reached = false;
    test::running first = held_at_the_flush(dir, strace, &reached);
    ASSERT_TRUE(reached) << "the run never reached its flush";
    int fd = open(dir.path("img.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "ABCDEFGH", 8, 100), 8);
    close(fd);
    test::run_result a = test::finish(first);
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(a.err, first_applied + "dravik-patch: img.bin changed while it was being patched: nothing written\n");
    std::string expected = zeros;
    expected.replace(100, 8, "ABCDEFGH");
    EXPECT_EQ(test::hex(test::read_file(dir.path("img.bin"))), test::hex(expected));
    EXPECT_TRUE(test::leftovers(dir.root).empty());
}

} // namespace turns

/* Standard output on a full device, put there in the child. */
void output_to_a_full_device()
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0)
        dup2(fd, 1);
}

/* dravik-patch's --help and --version on a full device are an error on
** standard error, status 2. */
TEST(dravik_patch_output, output_that_cannot_be_written_is_status_2)
{
    test::temp_dir dir;
    for (const char *option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        test::run_result r = test::run(patch_binary, {option}, dir.root, {}, output_to_a_full_device);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "dravik-patch: cannot write standard output: No space left on device\n");
    }
}
