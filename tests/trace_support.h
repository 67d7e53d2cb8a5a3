/*
** Helpers for the tests that make a program meet I/O faults: strace, to
** fail or stop a chosen call, and a small or read-only tmpfs mounted in a
** mount namespace of the test's own.  Tests that use them say so in their
** names ("under_strace"): a traced process cannot run under valgrind.
*/
#ifndef DRAVIK_TESTS_TRACE_SUPPORT_H
#define DRAVIK_TESTS_TRACE_SUPPORT_H

#include <string>
#include <utility>
#include <vector>

namespace test {

/* The environment for a run under a tracer: the leak checker off, the
** other sanitizer settings of the build kept. */
std::vector<std::string> env_under_a_tracer();

/* Full path of a strace that can trace and inject faults here, or "". */
std::string usable_strace(const std::string &cwd);

/* The path with every link resolved: strace matches a descriptor by the
** path the kernel gives for it. */
std::string real_path(const std::string &path);

/* The number of the first call (the `which`th, from 1) among `calls`
** (strace's trace= set) that `program` makes, run with `args` in `cwd`,
** whose line in strace's -y log holds `fragment` (a descriptor shows as
** its path, so ".img.bin." picks out the calls on the new file of a save
** of img.bin), counted among the calls of the thread that makes it, as
** strace's when= counts them (so the run that is injected traces with -f
** too); 0 when there is none.  The run is a rehearsal, which leaves its
** log in `cwd`: the directory must be made afresh for the run that
** counts. */
int nth_call(const std::string &strace, const std::string &program, const std::string &calls,
             const std::string &fragment, const std::vector<std::string> &args, const std::string &cwd,
             int which = 1);

/* The first child of `pid`, or 0 while it has none.  strace starts a
** child or two of its own to probe the system before it starts the
** program it traces. */
int child_of(int pid);

/* The names in `dir`, in order ("." and ".." left out; none when it
** cannot be read). */
std::vector<std::string> names_in(const std::string &dir);

/* The names in `dir` that begin with a dot: new files of a save left
** behind. */
std::vector<std::string> leftovers(const std::string &dir);

/* Move this process into a mount namespace of its own (and, without root,
** a user namespace in which it may mount) and mount a tmpfs of `size` on
** `dir`, seen by this process and the programs it starts only.  Returns ""
** on success, else why it could not. */
std::string mount_small_tmpfs(const std::string &dir, const std::string &size);

/* Make the tmpfs mounted on `dir` read-only; "" on success. */
std::string remount_read_only(const std::string &dir);

/* Unmounts what was mounted on `path` when it goes away, before the
** directory that holds it is removed. */
struct unmount_at_exit {
    explicit unmount_at_exit(std::string where) : path(std::move(where)) {}
    ~unmount_at_exit();
    unmount_at_exit(const unmount_at_exit &) = delete;
    unmount_at_exit &operator=(const unmount_at_exit &) = delete;
    std::string path;
};

} // namespace test

#endif
