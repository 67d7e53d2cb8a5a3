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
*/
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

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

char *read_whole_file(const char *name, std::size_t extra, std::size_t *length, bool *opened)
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
    if (fstat(fd, &info) != 0)
        report_read_failure(errno, name);
    else if (S_ISDIR(info.st_mode))
        report(msg_cannot_open, name);
    else {
        if (opened != nullptr)
            *opened = true;
        if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
            block = load_measured(fd, name, extra, length);
        else
            block = load_stream(fd, name, extra, length);
    }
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
