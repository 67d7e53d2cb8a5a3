/*
** Fault-injection helpers over strace and mount namespaces.
*/
#include "trace_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support.h"

namespace test {

namespace {

/* Writes `text` to a file of /proc; true when all of it was taken. */
bool write_proc(const char *path, const std::string &text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The kernel takes an ID map in one write only, so a short count is a failure and no second
    // write resumes it.
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() comes first in the test so that the descriptor is released even when the write
    // failed.
    return close(fd) == 0 && written;
}

} // namespace

std::vector<std::string> env_under_a_tracer()
{
    const char *asan = std::getenv("ASAN_OPTIONS");
    // A later setting overrides an earlier one, so the leak setting goes last: "abort_on_error=1"
    // becomes "abort_on_error=1:detect_leaks=0". The leak checker itself relies on ptrace, which a
    // process already being traced cannot use.
    return {"ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
            "detect_leaks=0"};
}

std::string usable_strace(const std::string &cwd)
{
    std::string strace = find_program("strace");
    if (strace.empty())
        return "";
    // The trial uses the same inject option as the real runs. The failure is confined to closes of
    // /dev/null, which leaves `true` free to exit with 0; a strace that rejects the option or may
    // not trace gives another status.
    run_result probe = run(
        strace, {"-o", "/dev/null", "-P", "/dev/null", "-e", "trace=close", "-e", "inject=close:error=EIO", "true"},
        cwd);
    return probe.status == 0 ? strace : "";
}

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved, such as one that does not exist yet, comes back unchanged.
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

int nth_call(const std::string &strace, const std::string &program, const std::string &calls,
             const std::string &fragment, const std::vector<std::string> &args, const std::string &cwd, int which)
{
    std::string log = cwd + "/strace.log";
    std::vector<std::string> traced{"-f", "-y", "-o", log, "-e", "trace=" + calls, program};
    traced.insert(traced.end(), args.begin(), args.end());
    run(strace, traced, cwd, env_under_a_tracer());
    /* Under -f each line starts with the number of the thread that made
    ** the call; a call is counted among its own thread's, as strace's
    ** when= counts them. */
    std::ifstream lines(log);
    std::string line;
    std::map<std::string, int> made;
    while (std::getline(lines, line)) {
        // "40812 write(3</tmp/a>, ..." splits into thread "40812" and call "write(3</tmp/a>, ...".
        std::size_t space = line.find(' ');
        std::string thread = line.substr(0, space);
        std::string call = space == std::string::npos ? "" : line.substr(space + 1);
        // Exit notices are not calls, and a "<... resumed>" line is the second half of a call
        // already counted at its "<unfinished ...>" line.
        if (call.rfind("+++", 0) == 0 || call.rfind("<...", 0) == 0 || call.find('(') == std::string::npos)
            continue;
        // Counting comes before the fragment is looked at, since calls on other files use up
        // numbers too. `which` drops only on a match, whatever the thread: if one thread matches
        // on its 3rd call and then another on its 5th, `which` 2 returns 5.
        int n = ++made[thread];
        if (call.find(fragment) != std::string::npos && --which == 0)
            return n;
    }
    return 0;
}

int child_of(int pid)
{
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = 0;
    return children >> child ? child : 0;
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> leftovers(const std::string &dir)
{
    std::vector<std::string> names = names_in(dir);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string &n) { return n[0] != '.'; }),
                names.end());
    return names;
}

std::string mount_small_tmpfs(const std::string &dir, const std::string &size)
{
    if (unshare(CLONE_NEWNS) != 0) {
        // The IDs must be read before the new user namespace exists; inside it, until the maps are
        // written, they show as the overflow ID.
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("no mount namespace: ") + std::strerror(errno);
        // Without privilege the kernel refuses gid_map until setgroups is denied, so the order
        // matters. For user 1000 the map is "0 1000 1": one ID, seen as root inside.
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return std::string("no user namespace: ") + std::strerror(errno);
    }
    // A new namespace starts with copies of the mounts, which may still share events with the
    // originals; unless they are made private, the tmpfs could appear outside.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return "";
}

std::string remount_read_only(const std::string &dir)
{
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("cannot make the tmpfs read-only: ") + std::strerror(errno);
    return "";
}

// A lazy unmount detaches the path at once even if a file on it is still open.
unmount_at_exit::~unmount_at_exit() { umount2(path.c_str(), MNT_DETACH); }

} // namespace test
