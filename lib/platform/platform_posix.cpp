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
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

void binary_standard_streams() {}

void ignore_broken_pipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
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

/* The signals that stop a program at a terminal or from another program,
** and the actions they had before the save put its own in place. */
const int stop_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
struct sigaction earlier_actions[sizeof stop_signals / sizeof stop_signals[0]];
bool handled[sizeof stop_signals / sizeof stop_signals[0]];
struct sigaction earlier_size_action;

/* Remove the pending file, put the signal's earlier action back and let
** the signal take it once this handler returns. */
void on_stop_signal(int signal_number)
{
    if (pending_file[0] != '\0')
        unlink(pending_file);
    for (std::size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i)
        if (stop_signals[i] == signal_number)
            sigaction(signal_number, &earlier_actions[i], nullptr);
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
    for (int s : stop_signals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
}

/* Most links followed from an output name, as the system's own limit. */
constexpr int most_links = 40;

} // namespace

void guard_save()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i) {
        sigaction(stop_signals[i], nullptr, &earlier_actions[i]);
        handled[i] = earlier_actions[i].sa_handler != SIG_IGN;
        if (handled[i])
            sigaction(stop_signals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &earlier_size_action);
}

void end_guard()
{
    for (std::size_t i = 0; i < sizeof stop_signals / sizeof stop_signals[0]; ++i)
        if (handled[i])
            sigaction(stop_signals[i], &earlier_actions[i], nullptr);
    sigaction(SIGXFSZ, &earlier_size_action, nullptr);
}

bool find_output(const char *name, std::string *target, file_facts *facts, bool *exists)
{
    *target = name;
    for (int links = 0; links <= most_links; ++links) {
        struct stat info {};
        if (lstat(target->c_str(), &info) != 0) {
            *exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            facts_from_stat(info, facts);
            *exists = true;
            return true;
        }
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

bool keep_permissions(int fd, const file_facts &old) { return fchmod(fd, static_cast<mode_t>(old.permissions)) == 0; }

void keep_owner(int fd, const file_facts &old)
{
    if (old.owner != geteuid() || old.group != getegid())
        (void)fchown(fd, old.owner, old.group);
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
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
           static_cast<unsigned long long>(getpid()) << 32;
}
