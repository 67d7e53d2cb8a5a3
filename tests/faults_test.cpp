/*
** dravik against the I/O faults it can meet, from end to end: the built
** binary run on three scripts, the faulty one between two good ones, with
** the exact bytes of both streams, the exit status and every file left
** behind compared.
**
** A script that cannot be loaded ends the run with status 2: the output
** written before it stays as it was, and the later script's output is not
** touched.  An output that cannot be written is reported and skipped: the
** run goes on, writes the later output and ends with status 3, and the
** output's old contents, if any, stay exactly as they were.
**
** Faults that no file can be made to show (a failing read, write or close)
** are injected with strace, limited to the one file; the leak checker
** cannot run under a tracer, so it is off in those runs.  A full disk is a
** link to /dev/full, and a small tmpfs mounted in a mount namespace of the
** test's own where the test may make one.
*/
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "convert_save.h"
#include "script_scan.h"
#include "support.h"
#include "trace_support.h"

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

/* test::nth_call for dravik, rehearsed in a fresh directory that
** `prepare` fills: with -y, a descriptor shows as its path, so a fragment
** such as ".f.bin." picks out the calls on the new file of the save of
** f.bin, whose name is new at every run.  0 when there is none. */
int nth_call(const std::string &strace, const std::string &calls, const std::string &fragment,
             const std::vector<std::string> &args, void (*prepare)(const std::string &dir), int which = 1)
{
    test::temp_dir dry;
    prepare(dry.root);
    return test::nth_call(strace, DRAVIK_BINARY, calls, fragment, args, dry.root, which);
}

/* What strace's -y log shows in a call of `call` on the new file of the
** save of `output`: the descriptor of an unnamed file shows as DIR/#INODE
** (deleted), the name it takes beside an existing output (in the rename)
** begins with a dot, and its naming (linkat) is from its procfs entry. */
std::string new_file_fragment(const std::string &call, const std::string &output)
{
    if (call == "rename")
        return "." + output + ".";
    if (call == "linkat")
        return "/proc/self/fd/";
    return "/#";
}

/* One run of dravik a.vkp SCRIPT b.vkp with a fault at SCRIPT or its
** output. */
struct fault_case {
    const char *name;
    const char *script;                   /* the faulty script, between a.vkp and b.vkp */
    const char *output;                   /* its output name */
    void (*make)(const std::string &dir); /* makes the faulty script and the fault */
    const char *inject;                   /* strace's SYSCALL:error=E[:when=N], or null */
    const char *traced;                   /* the file that the injection is limited to, or null: any call;
                                          ** "new output": the first such call on the output's new file */
    int status;
    std::string err;  /* "" when the faulty script gets through */
    const char *left; /* the faulty output afterwards: "as made" (as before the run), "stale" (the old
                      ** output the row made, with its bytes), or its bytes in hex */
};

void nothing(const std::string &) {}
void plain_script(const std::string &dir) { test::write_file(dir + "/f.vkp", script_f); }
void script_and_output(const std::string &dir)
{
    plain_script(dir);
    test::write_file(dir + "/f.bin", stale);
}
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
         3, test::cannot_create("f.bin"), "as made"},
        {"output on a full disk", "f.vkp", "f.bin", output_on_a_full_disk, nullptr, nullptr,
         3, test::write_error("f.bin"), "as made"},
        {"empty output on a full disk", "f.vkp", "f.bin", empty_output_on_a_full_disk, nullptr, nullptr,
         0, "", "as made"},

        {"read fails", "f.vkp", "f.bin", plain_script, "read:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"seek fails", "f.vkp", "f.bin", plain_script, "lseek:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"read interrupted once", "f.vkp", "f.bin", plain_script, "read:error=EINTR:when=1", "f.vkp",
         0, "", "33 44"},
        {"write finds the disk full", "f.vkp", "f.bin", plain_script, "write:error=ENOSPC", "new output",
         3, test::write_error("f.bin"), "as made"},
        {"write fails", "f.vkp", "f.bin", plain_script, "write:error=EIO", "new output",
         3, test::write_error("f.bin"), "as made"},
        {"write interrupted once", "f.vkp", "f.bin", plain_script, "write:error=EINTR", "new output",
         0, "", "33 44"},
        {"close fails", "f.vkp", "f.bin", plain_script, "close:error=EIO", "new output",
         3, test::write_error("f.bin"), "as made"},
        {"rename fails", "f.vkp", "f.bin", script_and_output, "rename:error=EACCES", "new output",
         3, test::cannot_create("f.bin"), "stale"},
        {"naming the new file fails", "f.vkp", "f.bin", plain_script, "linkat:error=EACCES", "new output",
         3, test::cannot_create("f.bin"), "as made"},
        {"naming the new file beside an old output fails", "f.vkp", "f.bin", script_and_output,
         "linkat:error=EACCES", "new output", 3, test::cannot_create("f.bin"), "stale"},
        {"close fails over an old output", "f.vkp", "f.bin", script_and_output, "close:error=EIO", "new output",
         3, test::write_error("f.bin"), "stale"},
        {"reading a large script's last page fails", "f.vkp", "f.bin", large_script, "read:error=EIO", "f.vkp",
         2, test::read_error("f.vkp"), "as made"},
        {"reading a large script's front fails, so its pages are copied", "f.vkp", "f.bin", large_script,
         "pread64:error=EIO", "f.vkp", 0, "", "33 44"},
        {"a large script cannot be mapped, so it is read", "f.vkp", "f.bin", large_script, "mmap:error=ENODEV",
         "f.vkp", 0, "", "33 44"},
        {"a large script's pages cannot be brought in", "f.vkp", "f.bin", large_script, "madvise:error=EIO",
         nullptr, 2, test::read_error("f.vkp"), "as made"},
    };
    return cases;
}

/* Runs one case in a fresh directory (under strace when `strace` is not
** empty) and checks the streams, the status and every file. */
/* The case now being checked, for prepare_fault, which nth_call calls
** with a directory alone. */
const fault_case *current_fault = nullptr;

/* The three scripts, stale outputs for the good ones, and the fault. */
void prepare_fault(const std::string &dir)
{
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/b.vkp", script_b);
    test::write_file(dir + "/a.bin", stale);
    test::write_file(dir + "/b.bin", stale);
    current_fault->make(dir);
}

void check_fault(const fault_case &c, const std::string &strace)
{
    test::temp_dir dir;
    std::string root = test::real_path(dir.root);
    current_fault = &c;
    prepare_fault(dir.root);
    std::string output_before = kind_of(dir.path(c.output));

    std::vector<std::string> args{"a.vkp", c.script, "b.vkp"};
    test::run_result r{};
    if (strace.empty()) {
        r = test::run_dravik(args, dir.root);
    } else {
        std::string syscall(c.inject, std::strchr(c.inject, ':'));
        std::string inject = std::string("inject=") + c.inject;
        std::vector<std::string> traced{"-o", "/dev/null", "-e", "trace=" + syscall};
        if (c.traced != nullptr && std::strcmp(c.traced, "new output") == 0) {
            /* An unnamed new file shows no name: the save of a.bin, before
            ** it, makes one such call on its own new file. */
            int which = syscall == "rename" ? 1 : 2;
            int n = nth_call(strace, syscall, new_file_fragment(syscall, c.output), args, prepare_fault, which);
            ASSERT_GT(n, 0) << "dravik made no such call on the output's new file";
            inject += ":when=" + std::to_string(n);
        } else if (c.traced != nullptr) {
            traced.insert(traced.end(), {"-P", root + "/" + c.traced});
        }
        traced.insert(traced.end(), {"-e", inject});
        traced.push_back(DRAVIK_BINARY);
        traced.insert(traced.end(), args.begin(), args.end());
        r = test::run(strace, traced, dir.root, test::env_under_a_tracer());
    }

    bool loaded = c.status != 2;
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
    else if (std::strcmp(c.left, "stale") == 0)
        EXPECT_EQ(test::read_file(dir.path(c.output)), stale);
    else
        EXPECT_EQ(test::hex(test::read_file(dir.path(c.output))), c.left);
    EXPECT_EQ(test::leftovers(dir.root), std::vector<std::string>{}) << "a new file of a save was left behind";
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
    std::string strace = test::usable_strace(probe_dir.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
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
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, test::created("a.bin") + test::created("b.bin"));
    EXPECT_EQ(r.err, test::cannot_create("gone/p.bin"));
    EXPECT_EQ(test::hex(test::read_file(dir.path("a.bin"))), "03 04");
    EXPECT_EQ(test::hex(test::read_file(dir.path("b.bin"))), "0A 0B");
    EXPECT_FALSE(test::exists(dir.path("gone")));
}


/*
** Saves that must be all or nothing, and the run around them.  Each row
** makes its files, runs dravik once in a way of its own (under a file-size
** limit, killed by strace at a call of the save, on a small disk, with
** standard output a closed pipe, or with the script rewritten while it is
** converted) and then checks the status, both streams, what each named
** file holds and that no new file of a save was left behind (a SIGKILL
** at the rename leaves the new file, named beside the output by then;
** nothing can remove it).
*/

/* A script of `lines` one-field lines of 32 bytes under the no-old-column
** flag: 32 * `lines` bytes out in either mode, and the apply bytes. */
std::string wide_script(int lines, std::string *apply_bytes = nullptr)
{
    std::string script = "#pragma enable old_equal_ff\r\n";
    const char digits[] = "0123456789ABCDEF";
    for (int line = 0; line < lines; ++line) {
        script += "0: ";
        for (int i = 0; i < 32; ++i) {
            auto byte = static_cast<unsigned char>(line * 7 + i);
            script += digits[byte >> 4];
            script += digits[byte & 15];
            if (apply_bytes != nullptr)
                *apply_bytes += static_cast<char>(byte);
        }
        script += "\r\n";
    }
    return script;
}

/* 65536 lines: 2 MiB out, from a script of about 4.5 MiB, which is mapped. */
constexpr int wide_lines = 65536;
constexpr std::size_t wide_output = std::size_t{32} * wide_lines;
const std::string earlier_output(wide_output, 'E');

/* 262144 lines: a script of about 18 MiB, past overlap_from, so that its
** 8 MiB of output are written out while it is converted. */
constexpr int large_lines = 262144;

/* The large script's output in either mode: its apply bytes, or 0xFF for
** every byte (the no-old-column flag). */
const std::string &large_output(bool restore)
{
    static std::string apply_bytes;
    static const std::string script = wide_script(large_lines, &apply_bytes);
    static const std::string restore_bytes(apply_bytes.size(), '\xFF');
    (void)script;
    return restore ? restore_bytes : apply_bytes;
}

enum class way {
    plain,
    file_size_limit,  /* RLIMIT_FSIZE of 1 MiB: the save stops part way */
    kill_at_write,    /* strace sends SIGKILL at the new file's write */
    kill_at_rename,   /* and at its rename */
    kill_at_any_write, /* at the first write of any thread (strace -f): the new file's */
    small_disk,       /* the directory "small" is a 64 KiB tmpfs */
    closed_stdout,    /* standard output is a pipe whose reader is gone */
    rewritten,        /* s.vkp is rewritten once it has been read */
};

/* What a file must hold after the run: "absent", "unchanged" (as the row
** made it), "E*" (earlier_output), "large" and "large 0" (the large
** script's output in either mode),
** "version" (the conversion of /proc/version), or hex bytes ("none" for
** an empty file). */
struct file_after {
    const char *path;
    const char *holds;
    int mode = -1;              /* its permission bits, when not -1 */
    const char *link = nullptr; /* where it points, for a link that must stay one */
};

struct save_case {
    const char *name;
    void (*make)(const std::string &dir);
    std::vector<std::string> args; /* "@" stands for the directory's path */
    way how;
    int status;
    std::vector<std::string> reports; /* outputs reported on standard output, in order */
    std::vector<std::pair<const char *, std::string>> errors; /* (message kind, name) on standard error */
    std::vector<file_after> after;
    bool leftover_allowed = false;
};

/* w.vkp of `lines` wide lines (wide_lines: saved after the conversion;
** large_lines: saved while it goes on), over an earlier output, alone, or
** between two small scripts with a link to it on the small disk; s.vkp
** over a stale output, for rewriting. */
template <int lines> void wide_and_earlier(const std::string &dir)
{
    test::write_file(dir + "/w.vkp", wide_script(lines));
    test::write_file(dir + "/w.bin", earlier_output);
}
template <int lines> void wide_alone(const std::string &dir) { test::write_file(dir + "/w.vkp", wide_script(lines)); }
template <int lines> void wide_on_small_disk(const std::string &dir)
{
    test::write_file(dir + "/w.vkp", wide_script(lines));
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/b.vkp", script_b);
    EXPECT_EQ(symlink("../w.vkp", (dir + "/small/w.vkp").c_str()), 0);
    test::write_file(dir + "/small/w.bin", "earlier");
}
template <int lines> void rewritable_wide(const std::string &dir)
{
    test::write_file(dir + "/s.vkp", wide_script(lines));
    test::write_file(dir + "/s.bin", stale);
}
void three_scripts(const std::string &dir)
{
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/b.vkp", script_b);
    test::write_file(dir + "/c.vkp", script_f);
}
void no_files(const std::string &) {}
void linked_output(const std::string &dir)
{
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/b.vkp", script_b);
    mkdir((dir + "/real").c_str(), 0755);
    test::write_file(dir + "/real/a-target.bin", stale);
    EXPECT_EQ(symlink("real/a-target.bin", (dir + "/a.bin").c_str()), 0);
    EXPECT_EQ(symlink("real/b-new.bin", (dir + "/b.bin").c_str()), 0);
}
void private_output(const std::string &dir)
{
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/a.bin", stale);
    EXPECT_EQ(chmod((dir + "/a.bin").c_str(), 0600), 0);
    test::write_file(dir + "/b.vkp", script_b);
    test::write_file(dir + "/b.bin", stale);
    EXPECT_EQ(chmod((dir + "/b.bin").c_str(), 0640), 0);
}
void short_names(const std::string &dir)
{
    mkdir((dir + "/sub").c_str(), 0755);
    test::write_file(dir + "/sub/fix", script_a);
    test::write_file(dir + "/sub/abcd", script_b);
    test::write_file(dir + "/ab", script_f);
    test::write_file(dir + "/sub.bin", stale);
}
void devices(const std::string &dir)
{
    EXPECT_EQ(symlink("/proc/version", (dir + "/v.vkp").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", (dir + "/z.vkp").c_str()), 0);
}
void large_with_small_ones(const std::string &dir)
{
    wide_and_earlier<large_lines>(dir);
    test::write_file(dir + "/a.vkp", script_a);
    test::write_file(dir + "/b.vkp", script_b);
}
void rewritable_read(const std::string &dir)
{
    test::write_file(dir + "/s.vkp", script_f);
    test::write_file(dir + "/s.bin", stale);
}

const std::vector<save_case> &save_cases()
{
    static const std::vector<save_case> cases = {
        {"a file-size limit part way through, over an earlier output of the same length", wide_and_earlier<wide_lines>,
         {"0", "w.vkp"}, way::file_size_limit, 3, {}, {{"write", "w.bin"}}, {{"w.bin", "E*"}}},
        {"a file-size limit part way through, with no earlier output", wide_alone<wide_lines>, {"w.vkp"}, way::file_size_limit,
         3, {}, {{"write", "w.bin"}}, {{"w.bin", "absent"}}},
        {"killed at the write of the new file, which has no name yet", wide_and_earlier<wide_lines>, {"w.vkp"},
         way::kill_at_write, 128 + SIGKILL, {}, {}, {{"w.bin", "E*"}}},
        {"killed at the rename", wide_and_earlier<wide_lines>, {"w.vkp"}, way::kill_at_rename, 128 + SIGKILL, {}, {},
         {{"w.bin", "E*"}}, true},
        {"a full small disk keeps the earlier output", wide_on_small_disk<wide_lines>, {"a.vkp", "small/w.vkp", "b.vkp"},
         way::small_disk, 3, {"a.bin", "b.bin"}, {{"write", "small/w.bin"}},
         {{"small/w.bin", "unchanged"}, {"a.bin", "03 04"}, {"b.bin", "0A 0B"}}},
        {"a link to the output stays a link; its target is replaced, or made", linked_output, {"a.vkp", "b.vkp"},
         way::plain, 0, {"a.bin", "b.bin"}, {},
         {{"a.bin", "03 04", -1, "real/a-target.bin"}, {"real/a-target.bin", "03 04"},
          {"b.bin", "0A 0B", -1, "real/b-new.bin"}}},
        {"an existing output keeps its permission bits", private_output, {"a.vkp", "b.vkp"}, way::plain, 0,
         {"a.bin", "b.bin"}, {}, {{"a.bin", "03 04", 0600}, {"b.bin", "0A 0B", 0640}}},
        {"a closed standard output: every script is still saved", three_scripts, {"a.vkp", "b.vkp", "c.vkp"},
         way::closed_stdout, 0, {}, {}, {{"a.bin", "03 04"}, {"b.bin", "0A 0B"}, {"c.bin", "33 44"}}},
        {"the usage text to a closed standard output: status 1, not the signal", no_files, {}, way::closed_stdout, 1,
         {}, {}, {}},
        {"names whose file part is short get .bin appended", short_names, {"sub/fix", "sub/abcd", "@/ab"},
         way::plain, 0, {"sub/fix.bin", "sub/.bin", "@/ab.bin"}, {},
         {{"sub/fix.bin", "03 04"}, {"sub/.bin", "0A 0B"}, {"ab.bin", "33 44"}, {"sub.bin", "unchanged"}}},
        {"a procfs file is read to its end; /dev/zero is empty", devices, {"v.vkp", "z.vkp"}, way::plain, 0,
         {"v.bin", "z.bin"}, {}, {{"v.bin", "version"}, {"z.bin", "none"}}},
        {"a script rewritten once read is a read error", rewritable_read, {"s.vkp"}, way::rewritten, 2, {},
         {{"read", "s.vkp"}}, {{"s.bin", "unchanged"}}},
        {"a mapped script rewritten once read is a read error", rewritable_wide<wide_lines>, {"s.vkp"}, way::rewritten, 2, {},
         {{"read", "s.vkp"}}, {{"s.bin", "unchanged"}}},

        /* A large script, whose output is written out as it is converted. */
        {"a large script's output, written as it is converted, between small ones", large_with_small_ones,
         {"a.vkp", "w.vkp", "b.vkp"}, way::plain, 0, {"a.bin", "w.bin", "b.bin"}, {},
         {{"a.bin", "03 04"}, {"w.bin", "large"}, {"b.bin", "0A 0B"}}},
        {"a large script's output in restore mode", wide_and_earlier<large_lines>, {"0", "w.vkp"}, way::plain, 0, {"w.bin"}, {},
         {{"w.bin", "large 0"}}},
        {"a large script's save stopped part way by a file-size limit keeps the earlier output",
         wide_and_earlier<large_lines>, {"w.vkp"}, way::file_size_limit, 3, {}, {{"write", "w.bin"}}, {{"w.bin", "E*"}}},
        {"a large script's save stopped part way by a file-size limit leaves nothing", wide_alone<large_lines>, {"0", "w.vkp"},
         way::file_size_limit, 3, {}, {{"write", "w.bin"}}, {{"w.bin", "absent"}}},
        {"a large script's save on a full small disk keeps the earlier output", wide_on_small_disk<large_lines>,
         {"a.vkp", "small/w.vkp", "b.vkp"}, way::small_disk, 3, {"a.bin", "b.bin"}, {{"write", "small/w.bin"}},
         {{"small/w.bin", "unchanged"}, {"a.bin", "03 04"}, {"b.bin", "0A 0B"}}},
        {"a large script killed at its save's first write", wide_and_earlier<large_lines>, {"w.vkp"}, way::kill_at_any_write,
         128 + SIGKILL, {}, {}, {{"w.bin", "E*"}}},
        {"a large script rewritten once read is a read error, its save abandoned", rewritable_wide<large_lines>, {"s.vkp"},
         way::rewritten, 2, {}, {{"read", "s.vkp"}}, {{"s.bin", "unchanged"}}},
    };
    return cases;
}

void limit_file_size()
{
    rlimit limit{rlim_t{1} << 20, rlim_t{1} << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
}

void close_standard_output()
{
    int ends[2];
    if (pipe(ends) == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        close(ends[1]);
    }
}

/* The position of the descriptor of `pid` open on `path`, or -1. */
long long position_on(int pid, const std::string &path)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (d == nullptr)
        return -1;
    long long position = -1;
    while (dirent *entry = readdir(d)) {
        char target[PATH_MAX];
        ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string field;
        while (info >> field)
            if (field == "pos:" && (info >> position))
                break;
    }
    closedir(d);
    return position;
}

/* dravik on s.vkp under strace, whose second fstat of the script (the one
** after the conversion) waits a second; meanwhile, once dravik has read
** the whole script, the script is rewritten with other bytes. */
test::run_result run_rewritten(const std::string &strace, const std::string &dir, const std::vector<std::string> &args)
{
    std::string script = test::real_path(dir) + "/s.vkp";
    std::string text = test::read_file(script);
    std::vector<std::string> traced{"-o",      "/dev/null", "-P", script, "-e", "trace=fstat,newfstatat",
                                    "-e",      "inject=fstat,newfstatat:delay_enter=1s:when=2", DRAVIK_BINARY};
    traced.insert(traced.end(), args.begin(), args.end());
    test::running tracer = test::start(strace, traced, dir, test::env_under_a_tracer());
    for (int wait = 0; wait < 20000; ++wait) {
        int child = test::child_of(tracer.pid);
        if (child != 0 && position_on(child, script) == static_cast<long long>(text.size()))
            break;
        usleep(200);
    }
    std::string other = text;
    other.replace(other.find("0: "), 3, "1: ");
    test::write_file(script, other);
    return test::finish(tracer);
}

std::string expected_bytes(const char *holds, const std::string &before)
{
    if (std::strcmp(holds, "unchanged") == 0)
        return before;
    if (std::strcmp(holds, "E*") == 0)
        return earlier_output;
    if (std::strcmp(holds, "large") == 0 || std::strcmp(holds, "large 0") == 0)
        return large_output(std::strcmp(holds, "large 0") == 0);
    if (std::strcmp(holds, "version") == 0)
        return scan_script(test::read_file("/proc/version"), patch_mode::apply).bytes;
    return holds;
}

void check_save(const save_case &c, const std::string &strace)
{
    test::temp_dir dir;
    std::string root = test::real_path(dir.root);
    mkdir(dir.path("small").c_str(), 0755);
    if (c.how == way::small_disk) {
        std::string why = test::mount_small_tmpfs(dir.path("small"), "64k");
        if (!why.empty())
            DRAVIK_SKIP("no small tmpfs here: " << why);
    }
    test::unmount_at_exit unmount(dir.path("small"));
    c.make(dir.root);
    std::vector<std::string> before;
    for (const file_after &f : c.after) {
        struct stat info {};
        before.push_back(stat(dir.path(f.path).c_str(), &info) == 0 ? test::read_file(dir.path(f.path)) : "");
    }

    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(a[0] == '@' ? dir.root + a.substr(1) : a);
    test::run_result r{};
    switch (c.how) {
    case way::plain:
    case way::small_disk:
        r = test::run_dravik(args, dir.root);
        break;
    case way::file_size_limit:
        r = test::run(DRAVIK_BINARY, args, dir.root, {}, limit_file_size);
        break;
    case way::closed_stdout:
        r = test::run(DRAVIK_BINARY, args, dir.root, {}, close_standard_output);
        break;
    case way::kill_at_write:
    case way::kill_at_rename: {
        const char *call = c.how == way::kill_at_write ? "write" : "rename";
        int n = nth_call(strace, call, new_file_fragment(call, "w.bin"), args, c.make);
        ASSERT_GT(n, 0);
        std::vector<std::string> traced{"-o", "/dev/null", "-e", std::string("trace=") + call, "-e",
                                        std::string("inject=") + call + ":signal=SIGKILL:when=" + std::to_string(n),
                                        DRAVIK_BINARY};
        traced.insert(traced.end(), args.begin(), args.end());
        r = test::run(strace, traced, dir.root, test::env_under_a_tracer());
        break;
    }
    case way::kill_at_any_write: {
        /* The save's writes come from the thread beside the conversion
        ** and then from the converting one: the first write of either is
        ** the new file's. */
        std::vector<std::string> traced{"-f", "-o", "/dev/null", "-e", "trace=write", "-e",
                                        "inject=write:signal=SIGKILL:when=1", DRAVIK_BINARY};
        traced.insert(traced.end(), args.begin(), args.end());
        r = test::run(strace, traced, dir.root, test::env_under_a_tracer());
        break;
    }
    case way::rewritten:
        r = run_rewritten(strace, dir.root, args);
        break;
    }

    std::string out;
    for (const std::string &name : c.reports)
        out += test::created(name[0] == '@' ? dir.root + name.substr(1) : name);
    std::string err;
    for (const auto &[kind, name] : c.errors)
        err += std::string(kind) == "write" ? test::write_error(name) : test::read_error(name);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    for (std::size_t i = 0; i < c.after.size(); ++i) {
        const file_after &f = c.after[i];
        SCOPED_TRACE(f.path);
        std::string path = dir.path(f.path);
        if (std::strcmp(f.holds, "absent") == 0) {
            EXPECT_FALSE(test::exists(path));
            continue;
        }
        ASSERT_TRUE(test::exists(path));
        std::string expected = expected_bytes(f.holds, before[i]);
        std::string got = test::read_file(path);
        if (expected.size() > 64 || std::strcmp(f.holds, "version") == 0)
            EXPECT_TRUE(got == expected) << "the file holds other bytes (" << got.size() << " of them)";
        else if (std::strcmp(f.holds, "unchanged") == 0)
            EXPECT_EQ(got, expected);
        else
            EXPECT_EQ(test::hex(got), expected);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        if (f.mode != -1) {
            EXPECT_EQ(info.st_mode & 07777, static_cast<unsigned>(f.mode));
        }
        if (f.link != nullptr) {
            EXPECT_EQ(kind_of(path), "link to " + std::string(f.link));
        }
    }
    std::vector<std::string> left = test::leftovers(dir.root);
    std::vector<std::string> left_small = test::leftovers(dir.path("small"));
    left.insert(left.end(), left_small.begin(), left_small.end());
    if (c.leftover_allowed) {
        EXPECT_LE(left.size(), 1U);
    } else {
        EXPECT_EQ(left, std::vector<std::string>{}) << "a new file of a save was left behind";
    }
}

TEST(safe_save, the_large_script_is_past_the_size_written_as_converted)
{
    EXPECT_GE(wide_script(large_lines).size(), overlap_from);
    EXPECT_LT(wide_script(wide_lines).size(), overlap_from);
}

/* The rows that need no tracer; the others are below. */
TEST(safe_save, all_or_nothing)
{
    for (const save_case &c : save_cases()) {
        if (c.how == way::kill_at_write || c.how == way::kill_at_rename || c.how == way::kill_at_any_write ||
            c.how == way::rewritten)
            continue;
        SCOPED_TRACE(c.name);
        check_save(c, "");
    }
}

TEST(safe_save, all_or_nothing_under_strace)
{
    test::temp_dir probe_dir;
    std::string strace = test::usable_strace(probe_dir.root);
    if (strace.empty())
        DRAVIK_SKIP("strace is missing or cannot trace and inject faults here");
    for (const save_case &c : save_cases()) {
        if (c.how != way::kill_at_write && c.how != way::kill_at_rename && c.how != way::kill_at_any_write &&
            c.how != way::rewritten)
            continue;
        SCOPED_TRACE(c.name);
        check_save(c, strace);
    }
}

} // namespace
