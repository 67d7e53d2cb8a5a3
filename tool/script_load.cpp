/*
** The driver's load of patch scripts: large scripts mapped, every regular
** script watched for changes until its block is released, and the
** conversion guarded against pages of a mapped script that are lost.
**
** The block of a mapped script is laid out in three parts, all private to
** the process:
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
**
** Mapping is for POSIX systems (DRAVIK_MAPPED_LOAD, platform.h); a build
** for Windows reads every script whole and watches it all the same.
*/
#include "script_load.h"

#include <cstdlib>

#include "file_read.h"
#include "messages.h"
#include "platform.h"
#include "wholefile.h"

#if DRAVIK_MAPPED_LOAD
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

/* The watched script: its block, the mapping's length when the block is
** mapped (0 otherwise), its descriptor (-1 when it is not watched: not a
** regular file) and what the system said of it at the open. */
char *script_block = nullptr;
std::size_t mapped_length = 0;
int script_fd = -1;
file_facts script_opened;

enum class map_result { mapped, not_mappable, failed };

#if DRAVIK_MAPPED_LOAD

#if defined(__linux__) && !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif

constexpr std::size_t huge_page = std::size_t{2} * 1024 * 1024;

/* Where a fault on a lost page of the mapped script returns to, and the
** SIGBUS action that the conversion's own one stands in for. */
sigjmp_buf lost_page;
struct sigaction earlier_bus_action;

std::size_t round_up(std::size_t count, std::size_t unit) { return (count + unit - 1) / unit * unit; }

/* Read `count` bytes at `offset`; false when fewer come, with errno set
** when a read failed and 0 when the file ended first. */
bool read_exactly_at(int fd, char *into, std::size_t count, std::size_t offset)
{
    errno = 0;
    if (seek_file(fd, static_cast<long long>(offset), SEEK_SET) < 0)
        return false;
    std::ptrdiff_t got = read_fully(fd, into, count);
    if (got >= 0 && static_cast<std::size_t>(got) < count)
        errno = 0;
    return got == static_cast<std::ptrdiff_t>(count);
}

/* Set up the block of the open regular file `fd`, `length` bytes long and
** followed by `extra` zero bytes, as described above.  Returns mapped with
** *block set and mapped_length its mapping's length, failed after a
** message, or not_mappable, having changed nothing, when the system does
** not map the file (the caller then reads it). */
map_result map_script(int fd, std::size_t length, std::size_t extra, const char *name, char **block)
{
    long page_value = sysconf(_SC_PAGESIZE);
    const std::size_t page = page_value > 0 ? static_cast<std::size_t>(page_value) : 4096;
    const std::size_t whole_pages_end = length / page * page;
    const std::size_t front = std::min(round_up(length / 5, huge_page), whole_pages_end);
    const std::size_t total = round_up(length + extra, page);

    void *reserved = mmap(nullptr, total + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        report_file_message(msg_no_memory_for_file, name);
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
            report_file_message(error == ENOMEM ? msg_no_memory_for_file : msg_read_error, name);
            return map_result::failed;
        }
#endif
    }
    if (!read_exactly_at(fd, base + whole_pages_end, length - whole_pages_end, whole_pages_end))
        return read_failed(errno);
    std::memset(base + length, 0, extra);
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
    auto begin = reinterpret_cast<std::uintptr_t>(script_block);
    if (mapped_length != 0 && at >= begin && at - begin < mapped_length)
        siglongjmp(lost_page, 1);
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
}

/* The conversion of the mapped script, with the fault of a lost page
** turned into false. */
bool convert_mapped(char *block, patch_mode mode, std::size_t *count)
{
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &earlier_bus_action);
    if (sigsetjmp(lost_page, 1) != 0) {
        sigaction(SIGBUS, &earlier_bus_action, nullptr);
        return false;
    }
    *count = convert_patch_script(block, mode);
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    return true;
}

void unmap_script(char *block, std::size_t length) { munmap(block, length); }

#else

/* Without mapping every script is read. */
map_result map_script(int, std::size_t, std::size_t, const char *, char **) { return map_result::not_mappable; }
bool convert_mapped(char *block, patch_mode mode, std::size_t *count)
{
    *count = convert_patch_script(block, mode);
    return true;
}
void unmap_script(char *, std::size_t) {}

#endif

/* True when the watched script is as it was at the open. */
bool script_unchanged()
{
    file_facts now;
    if (!describe_open_file(script_fd, &now))
        return false;
    return now.size == script_opened.size && now.modified == script_opened.modified &&
           now.changed == script_opened.changed;
}

} // namespace

char *load_script(const char *name)
{
    if (script_block != nullptr)
        return load_whole_file(name);
    loaded_size = 0;
    file_facts info;
    int fd = open_for_reading(name, &info);
    if (fd < 0)
        return nullptr;
    char *block = nullptr;
    std::size_t length = 0;
    map_result mapping = map_result::not_mappable;
    if (info.regular && info.size >= script_map_threshold && info.size <= max_file_length) {
        length = static_cast<std::size_t>(info.size);
        mapping = map_script(fd, length, slack_count, name, &block);
    }
    if (mapping == map_result::not_mappable)
        block = read_open_file(fd, name, slack_count, &length);
    if (block == nullptr) {
        close_file(fd);
        return nullptr;
    }
    if (info.regular) {
        script_fd = fd;
        script_opened = info;
    } else {
        close_file(fd);
    }
    script_block = block;
    loaded_size = static_cast<std::int32_t>(length);
    return block;
}

void release_script(char *block)
{
    if (block == nullptr || block != script_block) {
        std::free(block);
        return;
    }
    if (mapped_length != 0)
        unmap_script(script_block, mapped_length);
    else
        std::free(script_block);
    if (script_fd >= 0)
        close_file(script_fd);
    script_block = nullptr;
    mapped_length = 0;
    script_fd = -1;
}

bool convert_script(char *block, patch_mode mode, const char *name, std::size_t *count)
{
    if (block != script_block) {
        *count = convert_patch_script(block, mode);
        return true;
    }
    std::size_t converted = 0;
    bool whole = mapped_length != 0 ? convert_mapped(block, mode, &converted)
                                    : (converted = convert_patch_script(block, mode), true);
    bool unchanged = !whole || script_fd < 0 || script_unchanged();
    /* The descriptor is of no more use, and Windows would not let the save
    ** rename a new file over a script that is still open (a script that is
    ** its own output). */
    if (script_fd >= 0)
        close_file(script_fd);
    script_fd = -1;
    if (!whole || !unchanged) {
        report_file_message(msg_read_error, name);
        return false;
    }
    *count = converted;
    return true;
}
