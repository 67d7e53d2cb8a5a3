/*
** dravik against the I/O faults it can meet, from end to end: the built
** binary run on three scripts, the faulty one between two good ones, with
** the exact bytes of both streams, the exit status and every file left
** behind compared.
**
** A script that cannot be loaded ends the run with status 2: the output
** written before it stays as it was, and the later script's output is not
** touched.  An output that cannot be written is reported and skipped: the
** run goes on, writes the later output and ends with status 0.
**
** Faults that no file can be made to show (a failing read, write or close)
** are injected with strace, limited to the one file; the leak checker
** cannot run under a tracer, so it is off in those runs.  A full disk is a
** link to /dev/full, and a small tmpfs mounted in a mount namespace of the
** test's own where the test may make one.
*/
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support.h"

namespace {

const std::string script_a = "00001000: 0102 0304\r\n";
const std::string script_b = "#pragma enable old_equal_ff\r\n00002000: 0A0B\r\n";
const std::string script_f = "00003000: 1122 3344\r\n";
const std::string stale = "stale";

/* What a file is, for comparing before and after a run: its type and, for
** a link, where it points.  "absent" when there is none. */
std::string kind_of(const std::string &path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return "absent";
    if (S_ISDIR(info.st_mode))
        return "directory";
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target);
        return "link to " + std::string(target, n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    return "file";
}

/* The environment for a run under a tracer: the leak checker off, the
** other sanitizer settings of the build kept. */
std::vector<std::string> env_under_a_tracer()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    return {"ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "detect_leaks=0"};
}

/* Full path of a strace that can trace and inject faults here, or "". */
std::string usable_strace(const std::string &cwd)
{
    std::string strace = test::find_program("strace");
    if (strace.empty())
        return "";
    test::run_result probe = test::run(
        strace, {"-o", "/dev/null", "-P", "/dev/null", "-e", "trace=close", "-e", "inject=close:error=EIO", "true"},
        cwd);
    return probe.status == 0 ? strace : "";
}

/* The directory's own path with every link resolved: strace matches a
** descriptor by the path the kernel gives for it. */
std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

/* One run of dravik a.vkp SCRIPT b.vkp with a fault at SCRIPT or its
** output. */
struct fault_case {
    const char *name;
    const char *script;                   /* the faulty script, between a.vkp and b.vkp */
    const char *output;                   /* its output name */
    void (*make)(const std::string &dir); /* makes the faulty script and the fault */
    const char *inject;                   /* strace's SYSCALL:error=E[:when=N], or null */
    const char *traced;                   /* the file that the injection is limited to, or null: any call */
    int status;
    std::string err;  /* "" when the faulty script gets through */
    const char *left; /* the faulty output afterwards: "as made" (as before the run), or its bytes in hex */
};

void nothing(const std::string &) {}
void plain_script(const std::string &dir) { test::write_file(dir + "/f.vkp", script_f); }
void script_is_a_directory(const std::string &dir) { mkdir((dir + "/f.vkp").c_str(), 0755); }
void script_of_2_gib(const std::string &dir)
{
    int fd = open((dir + "/f.vkp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(ftruncate(fd, off_t{1} << 31), 0);
    close(fd);
}
void output_is_a_directory(const std::string &dir)
{
    plain_script(dir);
    mkdir((dir + "/f.bin").c_str(), 0755);
}
void output_on_a_full_disk(const std::string &dir)
{
    plain_script(dir);
    EXPECT_EQ(symlink("/dev/full", (dir + "/f.bin").c_str()), 0);
}
/* A script large enough to be mapped rather than read whole: the plain
** script, then a comment line that fills it up. */
void large_script(const std::string &dir)
{
    test::write_file(dir + "/f.vkp", script_f + "; " + std::string(std::size_t{5} << 20, 'x') + "\r\n");
}
void empty_output_on_a_full_disk(const std::string &dir)
{
    output_on_a_full_disk(dir);
    test::write_file(dir + "/f.vkp", "; no bytes\r\n");
}

const std::vector<fault_case> &fault_cases()
{
    static const std::vector<fault_case> cases = {
        {"missing script", "f.vkp", "f.bin", nothing, nullptr, nullptr,
         2, test::cannot_open("f.vkp"), "as made"},
        {"empty name", "", ".bin", nothing, nullptr, nullptr,
         2, test::cannot_open(""), "as made"},
        {"directory as a script", "f.vkp", "f.bin", script_is_a_directory, nullptr, nullptr,
         2, test::cannot_open("f.vkp"), "as made"},
        {"script longer than a signed 32-bit size", "f.vkp", "f.bin", script_of_2_gib, nullptr, nullptr,
         2, test::no_memory_for("f.vkp"), "as made"},
        {"output is a directory", "f.vkp", "f.bin", output_is_a_directory, nullptr, nullptr,
         0, test::cannot_create("f.bin"), "as made"},
        {"output on a full disk", "f.vkp", "f.bin", output_on_a_full_disk, nullptr, nullptr,
         0, test::write_error("f.bin"), "as made"},
        {"empty output on a full disk", "f.vkp", "f.bin", empty_output_on_a_full_disk, nullptr, nullptr,
         0, "", "as made"},

        {"read fails", "f.vkp", "f.bin", plain_script, "read:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"seek fails", "f.vkp", "f.bin", plain_script, "lseek:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"read interrupted once", "f.vkp", "f.bin", plain_script, "read:error=EINTR:when=1", "f.vkp",
         0, "", "33 44"},
        {"write finds the disk full", "f.vkp", "f.bin", plain_script, "write:error=ENOSPC", "f.bin",
         0, test::write_error("f.bin"), "none"},
        {"write fails", "f.vkp", "f.bin", plain_script, "write:error=EIO", "f.bin",
         0, test::write_error("f.bin"), "none"},
        {"write interrupted once", "f.vkp", "f.bin", plain_script, "write:error=EINTR:when=1", "f.bin",
         0, "", "33 44"},
        {"close fails", "f.vkp", "f.bin", plain_script, "close:error=EIO", "f.bin",
         0, test::write_error("f.bin"), "33 44"},
        {"reading the front of a large script fails", "f.vkp", "f.bin", large_script, "read:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"a large script cannot be mapped, so it is read", "f.vkp", "f.bin", large_script, "mmap:error=ENODEV",
         "f.vkp", 0, "", "33 44"},
        {"a large script's pages cannot be brought in", "f.vkp", "f.bin", large_script, "madvise:error=EIO",
         nullptr, 2, test::read_error("f.vkp"), "as made"},
    };
    return cases;
}

/* Runs one case in a fresh directory (under strace when `strace` is not
** empty) and checks the streams, the status and every file. */
void check_fault(const fault_case &c, const std::string &strace)
{
    test::temp_dir dir;
    std::string root = real_path(dir.root);
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("b.vkp"), script_b);
    test::write_file(dir.path("a.bin"), stale);
    test::write_file(dir.path("b.bin"), stale);
    c.make(dir.root);
    std::string output_before = kind_of(dir.path(c.output));

    std::vector<std::string> args{"a.vkp", c.script, "b.vkp"};
    test::run_result r{};
    if (strace.empty()) {
        r = test::run_dravik(args, dir.root);
    } else {
        std::string syscall(c.inject, std::strchr(c.inject, ':'));
        std::vector<std::string> traced{"-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                        std::string("inject=") + c.inject};
        if (c.traced != nullptr)
            traced.insert(traced.end(), {"-P", root + "/" + c.traced});
        traced.push_back(DRAVIK_BINARY);
        traced.insert(traced.end(), args.begin(), args.end());
        r = test::run(strace, traced, dir.root, env_under_a_tracer());
    }

    bool loaded = c.status == 0;
    std::string out = test::created("a.bin");
    if (loaded)
        out += (c.err.empty() ? test::created(c.output) : "") + test::created("b.bin");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04") << "the earlier output was damaged";
    if (loaded)
        EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B") << "the later output was not written";
    else
        EXPECT_EQ(test::read_file(dir.path("b.bin")), stale) << "a script after the failed load was looked at";
    if (std::strcmp(c.left, "as made") == 0)
        EXPECT_EQ(kind_of(dir.path(c.output)), output_before);
    else
        EXPECT_EQ(test::hex(test::read_file(dir.path(c.output))), c.left);
}

TEST(io_faults, files_that_show_the_fault)
{
    for (const fault_case &c : fault_cases()) {
        if (c.inject != nullptr)
            continue;
        SCOPED_TRACE(c.name);
        check_fault(c, "");
    }
}

/* "under_strace" in the name keeps the test out of the valgrind run: a
** traced process cannot run under valgrind. */
TEST(io_faults, injected_under_strace)
{
    test::temp_dir probe_dir;
    std::string strace = usable_strace(probe_dir.root);
    if (strace.empty())
        GTEST_SKIP() << "strace is missing or cannot trace and inject faults here";
    for (const fault_case &c : fault_cases()) {
        if (c.inject == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        check_fault(c, strace);
    }
}

/* sysfs files claim a length of a page and hold fewer bytes: the read
** comes back short of what the seek promised. */
TEST(io_faults, a_script_that_reads_short_of_its_length_is_a_read_error)
{
    const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat info {};
    if (stat(path, &info) != 0 || info.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads short of its length here";
    test::temp_dir dir;
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("b.vkp"), script_b);
    test::write_file(dir.path("b.bin"), stale);
    ASSERT_EQ(symlink(path, dir.path("short.vkp").c_str()), 0);
    test::run_result r = test::run_dravik({"a.vkp", "short.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, test::created("a.bin"));
    EXPECT_EQ(r.err, test::read_error("short.vkp"));
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::read_file(dir.path("b.bin")), stale);
    EXPECT_FALSE(test::exists(dir.path("short.bin")));
}

/* The script comes through a pipe in a directory that the writer removes
** before it closes the pipe: by the time the output is saved, its
** directory no longer exists. */
TEST(io_faults, an_output_in_a_missing_directory_is_reported_and_skipped)
{
    test::temp_dir dir;
    mkdir(dir.path("gone").c_str(), 0755);
    std::string pipe = dir.path("gone/p.vkp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("b.vkp"), script_b);
    std::thread writer([&] {
        int fd = open(pipe.c_str(), O_WRONLY);
        unlink(pipe.c_str());
        rmdir(dir.path("gone").c_str());
        ssize_t ignored = write(fd, script_f.data(), script_f.size());
        (void)ignored;
        close(fd);
    });
    test::run_result r = test::run_dravik({"a.vkp", "gone/p.vkp", "b.vkp"}, dir.root);
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::created("a.bin") + test::created("b.bin"));
    EXPECT_EQ(r.err, test::cannot_create("gone/p.bin"));
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");
    EXPECT_FALSE(test::exists(dir.path("gone")));
}

/* Writes `text` to a file of /proc; true when all of it was taken. */
bool write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && written;
}

/* Moves this process into a mount namespace of its own (and, without
** root, a user namespace in which it may mount) and mounts a tmpfs of
** `size` on `dir`, seen by this process and the programs it starts only.
** Returns "" on success, else why it could not. */
std::string mount_small_tmpfs(const std::string &dir, const std::string &size)
{
    if (unshare(CLONE_NEWNS) != 0) {
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("no user namespace: ") + std::strerror(errno);
    }
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return "";
}

/* Unmounts what was mounted on `path` when it goes away, before the
** directory that holds it is removed. */
struct unmount_at_exit {
    explicit unmount_at_exit(std::string where) : path(std::move(where)) {}
    ~unmount_at_exit() { umount2(path.c_str(), MNT_DETACH); }
    unmount_at_exit(const unmount_at_exit &) = delete;
    unmount_at_exit &operator=(const unmount_at_exit &) = delete;
    std::string path;
};

/* An output larger than the disk that takes it: the disk fills part way,
** the write comes back short and the next one fails. */
TEST(io_faults, an_output_larger_than_its_disk_is_a_write_error)
{
    test::temp_dir dir;
    mkdir(dir.path("small").c_str(), 0755);
    std::string why = mount_small_tmpfs(dir.path("small"), "64k");
    if (!why.empty())
        GTEST_SKIP() << "no small tmpfs here (" << why << ")";
    unmount_at_exit unmount(dir.path("small"));

    std::string script = "#pragma enable old_equal_ff\r\n";
    std::string bytes;
    const char digits[] = "0123456789ABCDEF";
    for (int line = 0; line < 8192; ++line) {
        script += "0: ";
        for (int i = 0; i < 32; ++i) {
            auto byte = static_cast<unsigned char>(line * 7 + i);
            script += digits[byte >> 4];
            script += digits[byte & 15];
            bytes += static_cast<char>(byte);
        }
        script += "\r\n";
    }
    test::write_file(dir.path("big.vkp"), script);
    ASSERT_EQ(symlink("../big.vkp", dir.path("small/big.vkp").c_str()), 0);
    test::write_file(dir.path("a.vkp"), script_a);
    test::write_file(dir.path("b.vkp"), script_b);

    test::run_result r = test::run_dravik({"a.vkp", "small/big.vkp", "b.vkp"}, dir.root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, test::created("a.bin") + test::created("b.bin"));
    EXPECT_EQ(r.err, test::write_error("small/big.bin"));
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");
    std::string left = test::read_file(dir.path("small/big.bin"));
    EXPECT_LT(left.size(), bytes.size());
    EXPECT_TRUE(bytes.compare(0, left.size(), left) == 0) << "the output holds other bytes than were written";
}

} // namespace
