/*
** The platform layer over the POSIX calls (Linux).
**
** Large blocks are set up for the read: the kernel copies a file into
** memory several times faster when the block starts on the same 64-byte
** boundary as the file's pages, which malloc does not promise, so blocks
** of 64 KiB or more are allocated on that boundary (posix_memalign, whose
** blocks are still released with free()); and the kernel is asked to back
** the whole huge pages that lie inside a block with huge pages, which cuts
** the page faults of a fresh block by a factor of 512.
**
** The pending file of a save is removed by a handler of the signals that
** stop a program at a terminal or from another program; the signals are
** held while the file is created, renamed or removed, so that its name is
** recorded exactly while it exists.
*/
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#if !defined(__EMSCRIPTEN__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

const char path_separators[] = "/";

namespace {

/* Blocks of at least aligned_block bytes start on a multiple of
** block_alignment; those of at least huge_page bytes on a huge page. */
constexpr std::size_t aligned_block = std::size_t{64} * 1024;
constexpr std::size_t block_alignment = 64;

void facts_from_stat(const struct stat &info, file_facts *facts)
{
    facts->regular = S_ISREG(info.st_mode);
    facts->directory = S_ISDIR(info.st_mode);
    facts->size = info.st_size > 0 ? static_cast<unsigned long long>(info.st_size) : 0;
    facts->modified = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    facts->changed = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    facts->permissions = static_cast<unsigned>(info.st_mode & 07777);
    facts->owner = info.st_uid;
    facts->group = info.st_gid;
    facts->device = static_cast<unsigned long long>(info.st_dev);
    facts->inode = static_cast<unsigned long long>(info.st_ino);
    facts->links = static_cast<unsigned long long>(info.st_nlink);
}

} // namespace

void advise_huge_pages(char *block, std::size_t size)
{
#if defined(MADV_HUGEPAGE)
    std::size_t skip = (huge_page - reinterpret_cast<std::uintptr_t>(block) % huge_page) % huge_page;
    if (skip < size && size - skip >= huge_page)
        madvise(block + skip, (size - skip) / huge_page * huge_page, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

bool describe_file(const char *name, file_facts *facts)
{
    struct stat info {};
    if (stat(name, &info) != 0)
        return false;
    facts_from_stat(info, facts);
    return true;
}

/* The shell has split the command line and expanded its patterns. */
void take_arguments(int *, char ***) {}

/* "%s" is the one conversion in every message, and a name goes out as
** the bytes given. */
void write_message(std::FILE *stream, const char *text, unsigned, const char *name)
{
    if (name == nullptr)
        std::fputs(text, stream);
    else
        std::fprintf(stream, text, name);
}

void consoles_take_utf8() {}

/* A terminal shows colour unless it says that it is a dumb one. */
bool shows_colour(int fd)
{
    const char *term = std::getenv("TERM");
    return isatty(fd) != 0 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

void hold_own_console(const char *) {}

void binary_standard_streams() {}

void ignore_broken_pipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int lock_file(const char *name)
{
    for (;;) {
        struct stat named {};
        if (stat(name, &named) != 0 || !S_ISREG(named.st_mode))
            return -1;
        int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat held {};
        bool same = locked == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && stat(name, &named) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (same)
            return fd;
        close(fd);
        /* A lock not had (a file system without locks) is gone without;
        ** a file replaced while the lock was waited for is locked again. */
        if (locked != 0)
            return -1;
    }
}

int open_input(const char *name) { return open(name, O_RDONLY | O_CLOEXEC); }

bool describe_open_file(int fd, file_facts *facts)
{
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return false;
    facts_from_stat(info, facts);
    return true;
}

long long seek_file(int fd, long long offset, int whence)
{
    return static_cast<long long>(lseek(fd, static_cast<off_t>(offset), whence));
}

std::ptrdiff_t read_some(int fd, char *into, std::size_t count) { return read(fd, into, count); }

std::ptrdiff_t write_some(int fd, const char *bytes, std::size_t count) { return write(fd, bytes, count); }

bool close_file(int fd) { return close(fd) == 0; }

char *allocate_block(std::size_t size)
{
    if (size < aligned_block)
        return static_cast<char *>(std::malloc(size));
    void *block = nullptr;
    std::size_t alignment = size < huge_page ? block_alignment : huge_page;
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    if (size >= huge_page)
        advise_huge_pages(static_cast<char *>(block), size);
    return static_cast<char *>(block);
}

/*
** The save's side.
*/
namespace {

/* The pending file, removed by a signal that stops the program before it
** is renamed; empty when there is none.  A fixed array, since the signal
** handler may not allocate. */
char pending_file[4096];

/* The signals whose default action ends the program (signal(7)), but
** SIGKILL and SIGSTOP, which cannot be caught, and SIGXFSZ, which the save
** ignores instead; the real-time signals are added as the system numbers
** them.  The faults are taken only where the program has no handler of
** its own for them: such a handler may mend the fault and go on. */
const int stop_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
};
const int fault_signals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

/* The actions the signals had before the save put its own in place, by
** signal number, and whether it did. */
struct sigaction earlier_actions[NSIG];
bool handled[NSIG];
struct sigaction earlier_size_action;

/* Calls `take` with every signal that the save may handle. */
template <typename F> void each_signal(F take)
{
    for (int s : stop_signals)
        take(s, false);
    for (int s : fault_signals)
        take(s, true);
#if defined(SIGRTMIN)
    for (int s = SIGRTMIN; s <= SIGRTMAX && s < NSIG; ++s)
        take(s, false);
#endif
}

/* Remove the pending file, put the signal's earlier action back and let
** the signal take it once this handler returns (the signal is blocked
** until then), so that whoever started the program sees it end by that
** signal. */
void on_stop_signal(int signal_number)
{
    if (pending_file[0] != '\0')
        unlink(pending_file);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    bool known = signal_number > 0 && signal_number < NSIG && handled[signal_number];
    sigaction(signal_number, known ? &earlier_actions[signal_number] : &fallback, nullptr);
    raise(signal_number);
}

/* The calling thread's signal mask before hold_stop_signals(true). */
sigset_t mask_before_hold;

/* Block the stop signals, or put the thread's mask back as it was (a
** signal that whoever started the program blocked stays blocked), so that
** the pending file is named exactly while it exists.  The holds do not
** nest. */
void hold_stop_signals(bool hold)
{
    if (!hold) {
        pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
        return;
    }
    sigset_t set;
    sigemptyset(&set);
    each_signal([&set](int s, bool) { sigaddset(&set, s); });
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
}

/* Most links followed from an output name, as the system's own limit. */
constexpr int most_links = 40;

/* Follow the links from `name` by reading them, into *target; false with
** errno set.  Used only where the system has already followed them (it
** opened the name), to learn where they lead. */
bool read_links(const char *name, std::string *target)
{
    *target = name;
    for (int links = 0; links <= most_links; ++links) {
        struct stat info {};
        if (lstat(target->c_str(), &info) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(info.st_mode))
            return true;
        char link[4096];
        ssize_t n = readlink(target->c_str(), link, sizeof link);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof link) {
            errno = n < 0 ? errno : ENAMETOOLONG;
            return false;
        }
        std::string to(link, static_cast<std::size_t>(n));
        std::size_t slash = target->rfind('/');
        if (to[0] != '/' && slash != std::string::npos)
            to.insert(0, *target, 0, slash + 1);
        *target = to;
    }
    errno = ELOOP;
    return false;
}

/* The path of the open file `fd` as the system gives it (procfs), or "". */
std::string path_of(int fd)
{
    char link[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 0 && static_cast<std::size_t>(n) < sizeof link ? std::string(link, static_cast<std::size_t>(n)) : "";
}

/* True when `path` names, itself and not through a link, the file `info`
** describes. */
bool names_file(const std::string &path, const struct stat &info)
{
    struct stat there {};
    return !path.empty() && lstat(path.c_str(), &there) == 0 && there.st_dev == info.st_dev &&
           there.st_ino == info.st_ino;
}

#if defined(__EMSCRIPTEN__)
/* The browser's file system in memory has no extended attributes, and
** so nothing to copy. */
bool copy_attributes(int, const char *, bool) { return true; }
#else
/* The size of the list or value that `get` fills, got again while it
** grows in between (an empty one needs no second call); -1 with errno
** set. */
template <typename F> ssize_t fill(std::string *into, F get)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t n = get(nullptr, 0);
        if (n <= 0) {
            into->clear();
            return n;
        }
        into->resize(static_cast<std::size_t>(n) + 1);
        n = get(&(*into)[0], into->size());
        if (n >= 0) {
            into->resize(static_cast<std::size_t>(n));
            return n;
        }
        if (errno != ERANGE)
            return -1;
    }
    return -1;
}

/* The name of the access control list among the extended attributes, and
** of the file capabilities, which give a program privileges as the
** set-user-ID bit does. */
const char acl_attribute[] = "system.posix_acl_access";
const char capability_attribute[] = "security.capability";

/* Copy the extended attributes of `from` to `fd`, and take away an access
** control list that the new file had from its directory where `from` has
** none; false with errno set.  `owner_kept` says whether the file
** capabilities may go with them. */
bool copy_attributes(int fd, const char *from, bool owner_kept)
{
    std::string names;
    if (fill(&names, [from](char *list, std::size_t size) { return llistxattr(from, list, size); }) < 0) {
        if (errno == ENOTSUP)
            return true;
        return false;
    }
    bool has_acl = false;
    for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
        const char *name = names.c_str() + at;
        bool capability = std::strcmp(name, capability_attribute) == 0;
        has_acl = has_acl || std::strcmp(name, acl_attribute) == 0;
        if (capability && !owner_kept)
            continue;
        std::string value;
        std::string now;
        if (fill(&value, [from, name](char *v, std::size_t size) { return lgetxattr(from, name, v, size); }) < 0) {
            if (errno == ENODATA)
                continue;
            return false;
        }
        /* A label that the system gave the new file already is left as it is. */
        if (fill(&now, [fd, name](char *v, std::size_t size) { return fgetxattr(fd, name, v, size); }) >= 0 &&
            now == value)
            continue;
        if (fsetxattr(fd, name, value.data(), value.size(), 0) != 0 && !capability)
            return false;
    }
    if (!has_acl && fremovexattr(fd, acl_attribute) != 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    return true;
}
#endif

} // namespace

namespace {

/* Set when guard_saves holds the handlers for a whole run of saves: a
** save's own guard then leaves them in place. */
bool guarded_run = false;

void put_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigfillset(&action.sa_mask);
    each_signal([&action](int s, bool fault) {
        sigaction(s, nullptr, &earlier_actions[s]);
        bool own = (earlier_actions[s].sa_flags & SA_SIGINFO) != 0 || earlier_actions[s].sa_handler != SIG_DFL;
        handled[s] = earlier_actions[s].sa_handler != SIG_IGN && !(fault && own);
        if (handled[s])
            sigaction(s, &action, nullptr);
    });
}

/* A signal whose action another part of the program set meanwhile (a
** fault's handler, which hands on to the action it found) keeps it. */
void take_handlers()
{
    each_signal([](int s, bool) {
        struct sigaction now {};
        if (handled[s] && sigaction(s, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
            now.sa_handler == on_stop_signal)
            sigaction(s, &earlier_actions[s], nullptr);
        handled[s] = false;
    });
}

} // namespace

/* The file-size limit is ignored for the time of each save alone: a
** write past it elsewhere (a report to standard output) ends the program
** as it would without the save. */
void guard_save()
{
    if (!guarded_run)
        put_handlers();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &earlier_size_action);
}

void end_guard()
{
    if (!guarded_run)
        take_handlers();
    sigaction(SIGXFSZ, &earlier_size_action, nullptr);
}

void guard_saves()
{
    put_handlers();
    guarded_run = true;
}

void end_guarded_saves()
{
    guarded_run = false;
    take_handlers();
}

output_lookup find_output(const char *name, std::string *target, file_facts *facts)
{
    *target = name;
    struct stat info {};
    if (lstat(name, &info) != 0)
        return errno == ENOENT ? output_lookup::none : output_lookup::unresolved;
    if (!S_ISLNK(info.st_mode)) {
        facts_from_stat(info, facts);
        return output_lookup::file;
    }
    /* The system follows the links, as it would for an open of the name
    ** for writing: where it will not, neither does the save. */
    int fd = open(name, O_PATH | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES)
            return output_lookup::refused;
        if (errno != ENOENT)
            return output_lookup::unresolved;
        /* The links lead to no file: it is made where they lead. */
        return read_links(name, target) ? output_lookup::none : output_lookup::unresolved;
    }
    bool described = fstat(fd, &info) == 0;
    int error = errno;
    *target = path_of(fd);
    close(fd);
    if (!described) {
        errno = error;
        return output_lookup::unresolved;
    }
    if (!names_file(*target, info) && !(read_links(name, target) && names_file(*target, info))) {
        errno = ENOENT;
        return output_lookup::unresolved;
    }
    facts_from_stat(info, facts);
    return output_lookup::file;
}

bool name_taken(const char *name)
{
    struct stat info {};
    return lstat(name, &info) == 0;
}

bool may_write(const std::string &path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

int open_output_in_place(const char *name) { return open(name, O_WRONLY | O_CLOEXEC); }

int create_pending_file(const std::string &path, bool for_new_output)
{
    if (path.size() >= sizeof pending_file) {
        errno = ENAMETOOLONG;
        return -1;
    }
    hold_stop_signals(true);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, for_new_output ? 0666 : 0600);
    if (fd >= 0)
        std::memcpy(pending_file, path.c_str(), path.size() + 1);
    int error = errno;
    hold_stop_signals(false);
    errno = error;
    return fd;
}

int create_unnamed_file(const std::string &directory, bool for_new_output)
{
#if defined(O_TMPFILE)
    const char *where = directory.empty() ? "." : directory.c_str();
    int fd = open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, for_new_output ? 0666 : 0600);
    /* A file system without unnamed files says so with EOPNOTSUPP, a
    ** system that does not know the flag with EISDIR or EINVAL. */
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
        errno = ENOTSUP;
    /* It is named through procfs; without procfs it could not be.  Once
    ** procfs has been found, it is taken to stay for the run. */
    static bool procfs_found = false;
    if (fd >= 0 && !procfs_found) {
        procfs_found = access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0;
        if (!procfs_found) {
            close(fd);
            fd = -1;
            errno = ENOTSUP;
        }
    }
    return fd;
#else
    (void)directory;
    (void)for_new_output;
    errno = ENOTSUP;
    return -1;
#endif
}

bool name_unnamed_file(int fd, const std::string &path)
{
    if (path.size() >= sizeof pending_file) {
        errno = ENAMETOOLONG;
        return false;
    }
    hold_stop_signals(true);
    bool named = linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str(), AT_FDCWD, path.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
    if (named)
        std::memcpy(pending_file, path.c_str(), path.size() + 1);
    int error = errno;
    hold_stop_signals(false);
    errno = error;
    return named;
}

bool link_pending_file(const std::string &existing, const std::string &path)
{
    if (path.size() >= sizeof pending_file) {
        errno = ENAMETOOLONG;
        return false;
    }
    hold_stop_signals(true);
    bool linked = link(existing.c_str(), path.c_str()) == 0;
    if (linked)
        std::memcpy(pending_file, path.c_str(), path.size() + 1);
    int error = errno;
    hold_stop_signals(false);
    errno = error;
    return linked;
}

bool remove_file(const char *name) { return unlink(name) == 0; }

/* The owner and group first, since a change of owner clears the
** set-user-ID bit; the bits then; the access control list last, so that
** it, not the bits, says what the group may do. */
bool keep_description(int fd, const std::string &target, const file_facts &old, bool owner)
{
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    bool owner_kept = now.st_uid == old.owner;
    bool group_kept = now.st_gid == old.group;
    if (owner && (!owner_kept || !group_kept)) {
        if (fchown(fd, old.owner, old.group) == 0)
            owner_kept = group_kept = true;
        else if (!group_kept && fchown(fd, static_cast<uid_t>(-1), old.group) == 0)
            group_kept = true;
    }
    mode_t mode = static_cast<mode_t>(old.permissions);
    if (!owner_kept || !group_kept)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (fchmod(fd, mode) != 0)
        return false;
    return copy_attributes(fd, target.c_str(), owner_kept && group_kept);
}

bool narrow_permissions(int fd, unsigned permissions)
{
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    const mode_t narrowed = now.st_mode & 0777 & static_cast<mode_t>(permissions);
    /* The owner of a new file may change its bits wherever the file
    ** system keeps any: EPERM is one that keeps none of its own (FAT), whose
    ** files all have the bits of its mount. */
    return narrowed == (now.st_mode & 0777) || fchmod(fd, narrowed) == 0 || errno == EPERM;
}

void reserve_file_space(int fd, unsigned long long size)
{
#if defined(__linux__)
    /* Not posix_fallocate, which writes zeros where the call is missing. */
    /* The length is left to the writes: the blocks stand reserved past it. */
    if (size != 0)
        (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)fd;
    (void)size;
#endif
}

bool flush_file(int fd) { return fsync(fd) == 0; }

bool flush_data(int fd) { return fdatasync(fd) == 0; }

void flush_directory_of(const std::string &target)
{
    std::size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

bool rename_pending_file(const std::string &target)
{
    if (target == pending_file) {
        pending_file[0] = '\0';
        return true;
    }
    hold_stop_signals(true);
    bool renamed = rename(pending_file, target.c_str()) == 0;
    if (renamed)
        pending_file[0] = '\0';
    hold_stop_signals(false);
    return renamed;
}

void drop_pending_file()
{
    hold_stop_signals(true);
    if (pending_file[0] != '\0')
        unlink(pending_file);
    pending_file[0] = '\0';
    hold_stop_signals(false);
}

unsigned long long name_bits()
{
    /* The process's number, asked once: a system call each time else. */
    static const unsigned long long process = static_cast<unsigned long long>(getpid()) << 32;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ process;
}
