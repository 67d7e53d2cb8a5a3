/*
** Whole-file load and save over the POSIX file calls.
**
** A file is opened, measured by seeking to its end, and read into a block
** of that length plus the slack in one go.  A read is checked to the last
** byte: a block is never handed out with bytes that did not come from the
** file.  Files that cannot seek (pipes, terminals, procfs files) are read
** to their end into a block that grows as it fills.
**
** Large blocks are set up for the read: the kernel copies a file into
** memory several times faster when the block starts on the same 64-byte
** boundary as the file's pages, which malloc does not promise, so blocks
** of 64 KiB or more are allocated on that boundary (and are still released
** with free()); and the kernel is asked to back the whole huge pages that
** lie inside a block with huge pages, which cuts the page faults of a
** fresh block by a factor of 512.
**
** A save is all or nothing.  The bytes go to a new file beside the output
** (beside the file that the output's links lead to, so that a link stays a
** link), which takes the output's name by a rename only once every byte
** has been written and the file closed.  Until then the old output, if
** any, is untouched, and on any failure the new file is removed.  A
** program stopped by a signal part way through removes it too.  Outputs
** that are not regular files (devices, FIFOs) are written directly.  The
** save itself, save_file (file_save.h), writes no message and says which
** step failed; save_whole_file gives that dravik's messages, and the
** companion tools give it theirs.
*/
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_read.h"
#include "file_save.h"
#include "messages.h"

std::uint32_t slack_count = 0;
std::int32_t loaded_size = 0;

namespace {

constexpr std::size_t first_stream_capacity = std::size_t{64} * 1024;

/* Blocks of at least aligned_block bytes start on a multiple of
** block_alignment; those of at least huge_page bytes on a huge page. */
constexpr std::size_t aligned_block = std::size_t{64} * 1024;
constexpr std::size_t huge_page = std::size_t{2} * 1024 * 1024;
constexpr std::size_t block_alignment = 64;

/* Ask for the whole huge pages inside [block, block + size). */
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

/* A new block of `size` (not 0) bytes for a file's bytes and their zeros,
** to be released with free(); null when there is no memory for it. */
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

/* Read `length` bytes, the whole file as its seek measured it, into a new
** block followed by `extra` zeros.  The position is at the file's end. */
char *read_measured(int fd, std::size_t length, const char *name, std::size_t extra)
{
    if (length > max_file_length) {
        report_file_message(msg_no_memory_for_file, name);
        return nullptr;
    }
    std::size_t size = length + extra;
    char *block = size == 0 ? nullptr : allocate_block(size);
    if (block == nullptr) {
        report_file_message(msg_no_memory_for_file, name);
        return nullptr;
    }
    std::ptrdiff_t got = lseek(fd, 0, SEEK_SET) < 0 ? -1 : read_fully(fd, block, length);
    if (got != static_cast<std::ptrdiff_t>(length)) {
        report_read_failure(got < 0 ? errno : 0, name);
        std::free(block);
        return nullptr;
    }
    std::memset(block + length, 0, extra);
    return block;
}

/* Read a file that cannot seek to its end.  The block doubles as it
** fills, up to one byte more than the longest file allowed, so that a
** longer one shows itself. */
char *read_stream(int fd, const char *name, std::size_t extra, std::size_t *length_out)
{
    constexpr std::size_t length_limit = max_file_length + 1;
    std::size_t capacity = first_stream_capacity + extra;
    std::size_t length = 0;
    char *block = static_cast<char *>(std::malloc(capacity));
    while (block != nullptr) {
        std::size_t room = capacity - extra - length;
        std::ptrdiff_t got = read_fully(fd, block + length, room);
        if (got < 0) {
            int error = errno;
            std::free(block);
            report_read_failure(error, name);
            return nullptr;
        }
        length += static_cast<std::size_t>(got);
        if (length > max_file_length)
            break;
        if (static_cast<std::size_t>(got) < room) {
            if (length + extra == 0)
                break;
            std::memset(block + length, 0, extra);
            *length_out = length;
            return block;
        }
        capacity = std::min(capacity * 2, length_limit + extra);
        char *grown = static_cast<char *>(std::realloc(block, capacity));
        if (grown == nullptr)
            std::free(block);
        block = grown;
    }
    std::free(block);
    report_file_message(msg_no_memory_for_file, name);
    return nullptr;
}

} // namespace

char *allocate_file_block(std::size_t size) { return allocate_block(size); }

void advise_huge_pages_in(char *block, std::size_t size) { advise_huge_pages(block, size); }

void report_file_message(const char *message, const char *name) { std::fprintf(stderr, message, name); }

void report_read_failure(int error, const char *name)
{
    report_file_message(error == EISDIR ? msg_cannot_open : msg_read_error, name);
}

std::ptrdiff_t read_fully(int fd, char *into, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = read(fd, into + got, count - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

int open_for_reading(const char *name, struct stat *info)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_file_message(msg_cannot_open, name);
        return -1;
    }
    int error = fstat(fd, info) != 0 ? errno : S_ISDIR(info->st_mode) ? EISDIR : 0;
    if (error != 0) {
        report_read_failure(error, name);
        close(fd);
        return -1;
    }
    return fd;
}

char *read_open_file(int fd, const char *name, std::size_t extra, std::size_t *length)
{
    *length = 0;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end >= 0) {
        char *block = read_measured(fd, static_cast<std::size_t>(end), name, extra);
        if (block != nullptr)
            *length = static_cast<std::size_t>(end);
        return block;
    }
    /* A file that cannot seek says so with ESPIPE (pipes, terminals) or
    ** EINVAL (procfs files, which seek from their start only). */
    if (errno != ESPIPE && errno != EINVAL) {
        report_read_failure(errno, name);
        return nullptr;
    }
    return read_stream(fd, name, extra, length);
}

char *read_whole_file(const char *name, std::size_t extra, std::size_t *length, bool *opened)
{
    *length = 0;
    if (opened != nullptr)
        *opened = false;
    struct stat info {};
    int fd = open_for_reading(name, &info);
    if (fd < 0)
        return nullptr;
    if (opened != nullptr)
        *opened = true;
    char *block = read_open_file(fd, name, extra, length);
    close(fd);
    return block;
}

char *load_whole_file(const char *name)
{
    std::size_t length = 0;
    char *block = read_whole_file(name, slack_count, &length);
    loaded_size = static_cast<std::int32_t>(length);
    return block;
}

/*
** The save.
*/
namespace {

/* The new file of the save in progress, removed by a signal that stops
** the program before it is renamed; empty when there is none.  A fixed
** array, since the signal handler may not allocate. */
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

/* Put the stop handlers in place for the time of one save, where the
** signals are not ignored; a file-size limit reached part way through
** makes the write fail (EFBIG) instead of ending the program. */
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

/* Block or unblock the stop signals, so that the pending file is named
** exactly while it exists. */
void hold_stop_signals(bool hold)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : stop_signals)
        sigaddset(&set, s);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

/* Most links followed from an output name, as the system's own limit. */
constexpr int most_links = 40;

/* The file that `name` leads to through its symbolic links, in *target;
** *info is what lstat says of it, and *exists whether there is one.  False
** with errno set when the links cannot be followed. */
bool follow_links(const char *name, std::string *target, struct stat *info, bool *exists)
{
    *target = name;
    for (int links = 0; links <= most_links; ++links) {
        if (lstat(target->c_str(), info) != 0) {
            *exists = false;
            return errno == ENOENT;
        }
        if (!S_ISLNK(info->st_mode)) {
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

/* Create a new file beside `target`, named after it with a dot before
** and a random part after (".fix.bin.k3v9qa"), with `mode`; its name goes
** to pending_file.  Returns the descriptor, or -1 with errno set. */
int create_beside(const std::string &target, mode_t mode)
{
    std::size_t slash = target.rfind('/');
    std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::size_t longest_base = 240;
    if (base.size() > longest_base)
        base.resize(longest_base);
    static unsigned long long counter = 0;
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long bits = static_cast<unsigned long long>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                                  static_cast<unsigned long long>(getpid()) << 32 ^ ++counter * 0xBF58476D1CE4E5B9ULL;
        std::string name = directory;
        name += '.';
        name += base;
        name += '.';
        for (int i = 0; i < 6; ++i, bits /= 36)
            name += letters[bits % 36];
        if (name.size() >= sizeof pending_file) {
            errno = ENAMETOOLONG;
            return -1;
        }
        hold_stop_signals(true);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            std::memcpy(pending_file, name.c_str(), name.size() + 1);
        int error = errno;
        hold_stop_signals(false);
        if (fd >= 0 || error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    return -1;
}

/* Write all `count` bytes; false with errno set when a write fails (EIO
** for a write that takes no byte). */
bool write_all(int fd, const char *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

/* Remove the pending file, if any; errno is kept. */
void drop_pending_file()
{
    int error = errno;
    hold_stop_signals(true);
    if (pending_file[0] != '\0')
        unlink(pending_file);
    pending_file[0] = '\0';
    hold_stop_signals(false);
    errno = error;
}

/* Force the entry of the file `target` in its directory to the disk, where
** the system can: a rename is durable once its directory is. */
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

/* The save of a regular file, new (`exists` false) or not, by a new file
** renamed over it. */
save_outcome save_replacing(const std::string &target, const struct stat &old, bool exists, const char *bytes,
                            std::size_t count, save_options options)
{
    /* An output that may not be written stays as it is, as it would if it
    ** were opened for writing. */
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return {save_step::not_writable, errno};
    guard_save();
    int fd = create_beside(target, exists ? 0600 : 0666);
    if (fd < 0) {
        save_outcome outcome{save_step::create, errno};
        end_guard();
        return outcome;
    }
    /* Every step is taken, and the first that fails is the outcome. */
    save_outcome outcome{save_step::done, 0};
    auto failed = [&outcome](save_step step) {
        if (outcome.failed == save_step::done)
            outcome = {step, errno};
    };
    if (!write_all(fd, bytes, count))
        failed(save_step::write);
    if (exists && options.keep_owner && (old.st_uid != geteuid() || old.st_gid != getegid()))
        (void)fchown(fd, old.st_uid, old.st_gid);
    if (exists && fchmod(fd, old.st_mode & 07777) != 0)
        failed(save_step::mode);
    if (options.flush && outcome.failed == save_step::done && fsync(fd) != 0)
        failed(save_step::flush);
    if (close(fd) != 0)
        failed(save_step::close);
    if (outcome.failed == save_step::done) {
        hold_stop_signals(true);
        if (rename(pending_file, target.c_str()) == 0)
            pending_file[0] = '\0';
        else
            outcome = {save_step::rename, errno};
        hold_stop_signals(false);
    }
    if (outcome.failed != save_step::done)
        drop_pending_file();
    else if (options.flush)
        flush_directory_of(target);
    end_guard();
    return outcome;
}

} // namespace

save_outcome save_file(const char *name, const char *bytes, std::size_t count, save_options options)
{
    std::string target;
    struct stat info {};
    bool exists = false;
    if (!follow_links(name, &target, &info, &exists))
        return {save_step::follow, errno};
    if (exists && S_ISDIR(info.st_mode))
        return {save_step::directory, 0};
    if (!exists || S_ISREG(info.st_mode))
        return save_replacing(target, info, exists, bytes, count, options);

    int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return {save_step::create, errno};
    save_outcome outcome{save_step::done, 0};
    if (!write_all(fd, bytes, count))
        outcome = {save_step::write, errno};
    if (close(fd) != 0 && outcome.failed == save_step::done)
        outcome = {save_step::close, errno};
    return outcome;
}

int save_whole_file(const char *name, const char *bytes, std::size_t count)
{
    switch (save_file(name, bytes, count, save_options{false, false}).failed) {
    case save_step::done:
        return 0;
    case save_step::write:
    case save_step::mode:
    case save_step::flush:
    case save_step::close:
        report_file_message(msg_write_error, name);
        return 1;
    case save_step::follow:
    case save_step::directory:
    case save_step::not_writable:
    case save_step::create:
    case save_step::rename:
        break;
    }
    report_file_message(msg_cannot_create, name);
    return 1;
}
