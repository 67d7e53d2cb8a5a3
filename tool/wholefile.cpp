/*
** Whole-file load and save over the POSIX file calls.
**
** A file is opened, its length taken by seeking to its end, a block of that
** length plus the slack allocated, and the file read into it in one go.  A
** read is checked to the last byte: a block is never handed out with bytes
** that did not come from the file.  Files that cannot be measured by
** seeking (pipes, terminals and other character devices) are read to their
** end into a block that grows as it fills.
**
** Large blocks are set up for the read: the kernel copies a file into
** memory several times faster when the block starts on the same 64-byte
** boundary as the file's pages, which malloc does not promise, so they are
** allocated aligned (and are still released with free()); and the kernel
** is asked to back them with huge pages, which cuts the page faults of a
** fresh block by a factor of 512.  Only whole huge pages that lie inside
** the block are asked for, so the memory taken stays the block's own size.
**
** The driver's scripts go through load_script (script_load.h), which maps
** the bulk of a large file instead of copying it; its blocks are released
** with release_script.
*/
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"
#include "script_load.h"

std::uint32_t slack_count = 0;
std::int32_t loaded_size = 0;

namespace {

constexpr std::size_t max_file_length = INT32_MAX;
constexpr std::size_t first_stream_capacity = std::size_t{64} * 1024;

/* Blocks of at least aligned_block bytes start on a multiple of
** block_alignment; those of at least huge_page bytes are also backed by
** huge pages where the system has them. */
constexpr std::size_t aligned_block = std::size_t{64} * 1024;
constexpr std::size_t huge_page = std::size_t{2} * 1024 * 1024;
constexpr std::size_t block_alignment = 64;

void report(const char *message, const char *name)
{
    std::fprintf(stderr, message, name);
}

/* Read up to `count` bytes, retrying after signals and partial reads.
** Returns the number read, which is less than `count` only at end of file,
** or -1 with errno set when a read fails. */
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

/* Failure of a read after a good open: a directory that only shows itself
** at the read gets the open message, anything else the read message. */
void report_read_failure(int error, const char *name)
{
    report(error == EISDIR ? msg_cannot_open : msg_read_error, name);
}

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

/* Load a file whose length the seek gives.  Returns the block or null
** after a message; the file stays open for the caller to close. */
char *load_measured(int fd, const char *name, std::size_t extra, std::size_t *length_out)
{
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        report_read_failure(errno, name);
        return nullptr;
    }
    if (static_cast<unsigned long long>(end) > max_file_length) {
        report(msg_no_memory_for_file, name);
        return nullptr;
    }
    std::size_t length = static_cast<std::size_t>(end);
    std::size_t size = length + extra;
    char *block = size == 0 ? nullptr : allocate_block(size);
    if (block == nullptr) {
        report(msg_no_memory_for_file, name);
        return nullptr;
    }
    std::ptrdiff_t got = lseek(fd, 0, SEEK_SET) < 0 ? -1 : read_fully(fd, block, length);
    if (got != static_cast<std::ptrdiff_t>(length)) {
        report_read_failure(got < 0 ? errno : 0, name);
        std::free(block);
        return nullptr;
    }
    std::memset(block + length, 0, extra);
    *length_out = length;
    return block;
}

/* Load a file that has no length to seek to by reading it to its end.
** The block doubles as it fills, up to one byte more than the longest
** file allowed, so that a longer one shows itself. */
char *load_stream(int fd, const char *name, std::size_t extra, std::size_t *length_out)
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
    report(msg_no_memory_for_file, name);
    return nullptr;
}

} // namespace

/*
** Mapped scripts.  The block of a large script is laid out in three parts,
** all private to the process:
**   - the front, a fifth of the file rounded up to whole huge pages, is
**     fresh memory that the file's first bytes are read into: the
**     conversion's output lands there, and the kernel need not copy a
**     file page for every page of output (which costs several times the
**     clearing and copying of the read).  A patch line with two fields of
**     up to a dozen bytes yields less than a fifth of its text; fresh
**     memory is dear, so the front is no larger;
**   - then the file's whole pages up to its last one, mapped;
**   - then fresh memory for the last, partial page of the file (read into
**     it) and the slack zeros, which so never depend on what the system
**     keeps past the end of a file's last page.
** The mapped pages are brought in when the script is loaded, so that a
** file that cannot be read gives its message there; output that outgrows
** the front is written over mapped pages, which then become copies of the
** process's own.
*/
namespace {

#if defined(__linux__) && !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif

/* The one mapped script in use: its block, which starts the mapping, and
** the mapping's length. */
char *mapped_block = nullptr;
std::size_t mapped_length = 0;

/* Where a fault on a lost page of the mapped script returns to, and the
** SIGBUS action that the conversion's own one stands in for. */
sigjmp_buf lost_page;
struct sigaction earlier_bus_action;

std::size_t round_up(std::size_t count, std::size_t unit) { return (count + unit - 1) / unit * unit; }

enum class map_result { mapped, not_mappable, failed };

/* Read `count` bytes at `offset`; false when fewer come, with errno set
** when a read failed and 0 when the file ended first. */
bool read_exactly_at(int fd, char *into, std::size_t count, std::size_t offset)
{
    errno = 0;
    if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    std::ptrdiff_t got = read_fully(fd, into, count);
    if (got >= 0 && static_cast<std::size_t>(got) < count)
        errno = 0;
    return got == static_cast<std::ptrdiff_t>(count);
}

/* Set up the block of the open regular file `fd`, `length` bytes long and
** followed by `extra` zero bytes, as described above.  Returns mapped with *block set, failed after a message,
** or not_mappable, having changed nothing, when the system does not map
** the file (the caller then reads it). */
map_result map_script(int fd, std::size_t length, std::size_t extra, const char *name, char **block)
{
    long page_value = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_value > 0 ? static_cast<std::size_t>(page_value) : 4096;
    const std::size_t whole_pages_end = length / page * page;
    const std::size_t front = std::min(round_up(length / 5, huge_page), whole_pages_end);
    const std::size_t total = round_up(length + extra, page);

    void *reserved = mmap(nullptr, total + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        report(msg_no_memory_for_file, name);
        return map_result::failed;
    }
    char *start = static_cast<char *>(reserved);
    std::size_t head = (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    char *base = start + head;
    if (head != 0)
        munmap(start, head);
    munmap(base + total, huge_page - head);
#if defined(MADV_HUGEPAGE)
    if (front != 0)
        madvise(base, front, MADV_HUGEPAGE);
#endif
    auto read_failed = [&](int error) {
        munmap(base, total);
        report_read_failure(error, name);
        return map_result::failed;
    };

    if (!read_exactly_at(fd, base, front, 0))
        return read_failed(errno);
    if (whole_pages_end > front) {
        void *pages = mmap(base + front, whole_pages_end - front, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                           static_cast<off_t>(front));
        if (pages == MAP_FAILED) {
            munmap(base, total);
            return map_result::not_mappable;
        }
#if defined(MADV_POPULATE_READ)
        /* A system that cannot bring pages in ahead (EINVAL) faults them in
        ** as they are read. */
        if (madvise(base + front, whole_pages_end - front, MADV_POPULATE_READ) != 0 && errno != EINVAL) {
            int error = errno;
            munmap(base, total);
            report(error == ENOMEM ? msg_no_memory_for_file : msg_read_error, name);
            return map_result::failed;
        }
#endif
    }
    if (!read_exactly_at(fd, base + whole_pages_end, length - whole_pages_end, whole_pages_end))
        return read_failed(errno);
    std::memset(base + length, 0, extra);
    mapped_block = base;
    mapped_length = total;
    *block = base;
    return map_result::mapped;
}

/* A page of the mapped script that cannot be read: back to the guarded
** conversion.  A fault anywhere else is handed to the earlier action by
** putting it back and letting the access fault again. */
void on_bus_error(int, siginfo_t *info, void *)
{
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    auto begin = reinterpret_cast<std::uintptr_t>(mapped_block);
    if (mapped_block != nullptr && at >= begin && at - begin < mapped_length)
        siglongjmp(lost_page, 1);
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
}

/* Read an opened file as read_whole_file does, given what fstat said of
** it.  The descriptor stays open for the caller to close. */
char *read_descriptor(int fd, const struct stat &info, const char *name, std::size_t extra, std::size_t *length,
                      bool *opened)
{
    if (S_ISDIR(info.st_mode)) {
        report(msg_cannot_open, name);
        return nullptr;
    }
    if (opened != nullptr)
        *opened = true;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return load_measured(fd, name, extra, length);
    return load_stream(fd, name, extra, length);
}

/*
** Open, measure and read `name` as read_whole_file describes.  When
** `may_map`, a regular file of script_map_threshold bytes or more is
** mapped instead, while no other mapped script is in use (load_script).
*/
char *read_named(const char *name, std::size_t extra, std::size_t *length, bool *opened, bool may_map)
{
    *length = 0;
    if (opened != nullptr)
        *opened = false;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report(msg_cannot_open, name);
        return nullptr;
    }
    struct stat info {};
    char *block = nullptr;
    if (fstat(fd, &info) != 0) {
        report_read_failure(errno, name);
    } else if (may_map && mapped_block == nullptr && S_ISREG(info.st_mode) &&
               info.st_size >= off_t{script_map_threshold} &&
               static_cast<unsigned long long>(info.st_size) <= max_file_length) {
        if (opened != nullptr)
            *opened = true;
        auto size = static_cast<std::size_t>(info.st_size);
        map_result result = map_script(fd, size, extra, name, &block);
        if (result == map_result::mapped)
            *length = size;
        else if (result == map_result::not_mappable)
            block = read_descriptor(fd, info, name, extra, length, opened);
    } else {
        block = read_descriptor(fd, info, name, extra, length, opened);
    }
    close(fd);
    return block;
}

} // namespace


char *read_whole_file(const char *name, std::size_t extra, std::size_t *length, bool *opened)
{
    return read_named(name, extra, length, opened, false);
}

char *load_whole_file(const char *name)
{
    std::size_t length = 0;
    char *block = read_named(name, slack_count, &length, nullptr, false);
    loaded_size = static_cast<std::int32_t>(length);
    return block;
}

char *load_script(const char *name)
{
    std::size_t length = 0;
    char *block = read_named(name, slack_count, &length, nullptr, true);
    loaded_size = static_cast<std::int32_t>(length);
    return block;
}

void release_script(char *block)
{
    if (block != nullptr && block == mapped_block) {
        munmap(mapped_block, mapped_length);
        mapped_block = nullptr;
        mapped_length = 0;
        return;
    }
    std::free(block);
}

bool convert_script(char *block, patch_mode mode, const char *name, std::size_t *count)
{
    if (block != mapped_block) {
        *count = convert_patch_script(block, mode);
        return true;
    }
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &earlier_bus_action);
    if (sigsetjmp(lost_page, 1) != 0) {
        sigaction(SIGBUS, &earlier_bus_action, nullptr);
        report(msg_read_error, name);
        return false;
    }
    *count = convert_patch_script(block, mode);
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    return true;
}

/*
** An existing regular file is written over in place and then cut to the
** new length, rather than truncated when it is opened: the file ends the
** same, but the kernel is spared freeing the cached pages of the old
** contents and allocating new ones, which costs several times the write
** itself when a script is converted again.  A failed write cuts the file
** to what was written, as if it had been truncated first.
*/
int save_whole_file(const char *name, const char *bytes, std::size_t count)
{
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        report(msg_cannot_create, name);
        return 1;
    }
    /* A file that cannot be told is taken for a regular one of any length. */
    struct stat info {};
    bool known = fstat(fd, &info) == 0;
    bool regular = !known || S_ISREG(info.st_mode);
    unsigned long long old_length = known ? static_cast<unsigned long long>(info.st_size) : ~0ULL;

    std::size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bool failed = done < count;
    if (regular && (failed || old_length > count) && ftruncate(fd, static_cast<off_t>(done)) != 0)
        failed = true;
    if (close(fd) != 0)
        failed = true;
    if (failed) {
        report(msg_write_error, name);
        return 1;
    }
    return 0;
}
