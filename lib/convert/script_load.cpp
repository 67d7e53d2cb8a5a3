/*
** The driver's load of patch scripts: large scripts mapped, every regular
** script watched for changes until its block is released, and the
** conversion guarded against pages of a mapped script that are lost.
**
** Fresh memory is dear: the kernel clears every page of it before the
** process may use it, and each page of 4 KiB costs a fault of its own.
** The file's pages as the system already holds them cost neither, and a
** private copy of a file's page, made when it is first written, costs a
** fault and a copy of 4 KiB.  So the blocks are made as follows:
**   - a script of less than script_map_threshold bytes is read into a
**     block from malloc, as load_whole_file reads it;
**   - a script of whole_page_from bytes or more that fits in one huge page
**     with its slack is read into one, which the kernel backs with one
**     fault instead of hundreds;
**   - any other script is mapped.  Its block is laid out in three parts,
**     all private to the process:
**       - the front, fresh memory where the conversion's output lands,
**         holding the file's bytes where the conversion may still read
**         them (see grow_front: the first huge page); it starts empty and
**         grows by whole huge pages, ahead of the output, as the output
**         comes to it (see below), so that it holds no more fresh memory
**         than the output needs, however the script's output compares with
**         its text;
**       - then the file's whole pages up to its last one, mapped and
**         read-only, which the conversion only reads;
**       - then fresh memory for the last, partial page of the file (read
**         into it) and the slack zeros, which so never depend on what the
**         system keeps past the end of a file's last page.
**     The mapped pages are brought in when the script is loaded, so that a
**     file that cannot be read gives its message there.  When they span
**     less than a huge page, there is no front: they are writable, and the
**     few pages that the output reaches are copied.
**
** The front grows on the conversion's first write past it: the write
** faults (the mapped pages are read-only), and the fault's handler puts
** fresh memory over the next huge page of the mapping, reads into it the
** file's bytes that the conversion may still read (at most a few KiB, once
** the output is a huge page behind the text), and lets the write go on.
** The conversion itself knows nothing of it, and every kernel of it gains
** alike.  Should that fail, the rest of the mapping is made writable, and
** the kernel copies the file's pages one by one as they are written, as it
** would for any private mapping.  A tool that runs the program on a
** processor of its own must keep every register exact at each memory
** access for the write to go on after the fault (valgrind:
** --vex-iropt-register-updates=allregs-at-mem-access, which
** scripts/memcheck gives it), and a debugger stops at each such fault
** unless it is told to pass SIGSEGV on (gdb: handle SIGSEGV nostop
** noprint).
**
** The maps and the fault's handling are the platform's (mapped_file.h: a
** guarded run, whose faults come here as offsets in the block).  Mapping
** is for POSIX systems (DRAVIK_MAPPED_LOAD, platform.h); a build for
** Windows reads every script whole and watches it all the same.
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
#include <cstdint>
#include <cstring>

#include "mapped_file.h"
#endif

namespace {

/* The watched script: its block, the length of its mapping when the block
** is mapped (0 otherwise), its descriptor (-1 when it is not watched: not a
** regular file) and what the system said of it at the open.  For a mapped
** script, also the end of its front and of its mapped pages, as offsets in
** the block. */
char *script_block = nullptr;
std::size_t mapped_length = 0;
int script_fd = -1;
file_facts script_opened;
std::size_t front_end = 0;
std::size_t pages_end = 0;

enum class map_result { mapped, not_mappable, failed };

#if DRAVIK_MAPPED_LOAD

/* The front of a mapped script grows by huge pages only when its mapped
** pages span at least one: a smaller script's few pages of output are
** copied for less than a huge page's clearing. */
constexpr std::size_t growing_from = huge_page;
static_assert(whole_page_from < huge_page, "the scripts read into a huge page fit in one");

std::size_t round_up(std::size_t count, std::size_t unit) { return (count + unit - 1) / unit * unit; }

/* Read `count` bytes at `offset`; false when fewer come, with errno set
** when a read failed and 0 when the file ended first.  The file's position
** is left where the bytes end. */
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

/* Read the open regular file `fd`, `length` bytes long, into one whole
** huge page followed by `extra` zero bytes.  Returns the block and sets
** mapped_length, or null after a message. */
char *read_into_huge_page(int fd, std::size_t length, std::size_t extra, const char *name)
{
    char *block = map_fresh(huge_page);
    if (block == nullptr) {
        report_file_message(msg_no_memory_for_file, name);
        return nullptr;
    }
    if (!read_exactly_at(fd, block, length, 0)) {
        int error = errno;
        unmap(block, huge_page);
        report_read_failure(error, name);
        return nullptr;
    }
    std::memset(block + length, 0, extra);
    mapped_length = huge_page;
    return block;
}

/* Set up the block of the open regular file `fd`, `length` bytes long and
** followed by `extra` zero bytes, as described above, with an empty front
** (or, when the front is not to grow, with the mapped pages writable).
** Returns mapped with *block set, mapped_length its mapping's length and
** pages_end the end of the file's pages, failed after a message, or
** not_mappable, having changed nothing, when the system does not map the
** file (the caller then reads it). */
map_result map_script(int fd, std::size_t length, std::size_t extra, const char *name, char **block)
{
    const std::size_t page = page_size();
    const std::size_t whole_pages_end = length / page * page;
    const std::size_t total = round_up(length + extra, page);

    char *base = map_fresh(total);
    if (base == nullptr) {
        report_file_message(msg_no_memory_for_file, name);
        return map_result::failed;
    }
    auto read_failed = [&](int error) {
        unmap(base, total);
        report_read_failure(error, name);
        return map_result::failed;
    };

    const bool growing = whole_pages_end >= growing_from;
    if (!map_file_over(base, whole_pages_end, fd, 0, !growing)) {
        unmap(base, total);
        return map_result::not_mappable;
    }
    if (int error = bring_in(base, whole_pages_end)) {
        unmap(base, total);
        report_file_message(error == ENOMEM ? msg_no_memory_for_file : msg_read_error, name);
        return map_result::failed;
    }
    if (!read_exactly_at(fd, base + whole_pages_end, length - whole_pages_end, whole_pages_end))
        return read_failed(errno);
    std::memset(base + length, 0, extra);
    mapped_length = total;
    front_end = growing ? 0 : whole_pages_end;
    pages_end = whole_pages_end;
    *block = base;
    return map_result::mapped;
}

/*
** Grow the front of the mapped script over the byte at `offset` (which
** lies in its mapped pages, and which the conversion writes): fresh memory
** for the whole huge pages from the front's end to past it, or to the
** mapped pages' end, holding the file's bytes where the conversion may
** still read them.  It reads nothing before 2 * offset -
** conversion_lookback any more (convert.h), so only a front that is still
** near the block's start is given the file's bytes in full; further on,
** where the output trails the text, the new memory needs a few KiB of them
** at most.
** When the memory cannot be had, the mapped pages are made writable
** instead, and the front grows no more.  Runs in a signal handler, and so
** makes only system calls.  False when neither can be done.
*/
bool grow_front(std::size_t offset)
{
    char *from = script_block + front_end;
    const std::size_t to = std::min(round_up(offset + 1, huge_page), pages_end);
    const std::size_t grown = to - front_end;
    const std::size_t read_back = 2 * offset > conversion_lookback ? 2 * offset - conversion_lookback : 0;
    const std::size_t needed = std::min(std::max(front_end, read_back), to);
    if (map_fresh_over(from, grown)) {
        if (read_at(script_fd, script_block + needed, to - needed, needed)) {
            front_end = to;
            return true;
        }
    }
    /* The file's pages again, as they were, writable: a page that is gone
    ** then faults with SIGBUS when it is read, and is reported. */
    if (!map_file_over(from, pages_end - front_end, script_fd, front_end, true))
        return false;
    front_end = pages_end;
    return true;
}

/* A fault of the mapped script's block during its conversion: a write to
** its mapped pages grows the front over it, and the write is made again.
** A fault anywhere else goes to the earlier action. */
fault_answer on_write_fault(std::size_t offset)
{
    if (offset < front_end || offset >= pages_end)
        return fault_answer::not_ours;
    return grow_front(offset) ? fault_answer::made_writable : fault_answer::lost;
}

/* The conversion of the mapped script's block: its mode, and its output's
** length once it is done. */
struct conversion {
    patch_mode mode;
    conversion_progress *progress;
    std::size_t count;
};

void run_conversion(void *context)
{
    auto *c = static_cast<conversion *>(context);
    c->count = convert_patch_script(script_block, c->mode, c->progress);
}

/* The conversion of the mapped script, with its front grown as the output
** comes to it, and a lost page of it (SIGBUS) turned into false. */
bool convert_mapped(patch_mode mode, conversion_progress *progress, std::size_t *count)
{
    conversion c{mode, progress, 0};
    if (!run_guarded(script_block, mapped_length, on_write_fault, run_conversion, &c))
        return false;
    *count = c.count;
    return true;
}

void unmap_script(char *block, std::size_t length) { unmap(block, length); }

#else

/* Without mapping every script is read. */
bool convert_mapped(patch_mode mode, conversion_progress *progress, std::size_t *count)
{
    *count = convert_patch_script(script_block, mode, progress);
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
    return unwritten_since(script_opened, now);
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
    const unsigned long long size = info.size;
#if DRAVIK_MAPPED_LOAD
    if (info.regular && size >= script_map_threshold && size <= max_file_length) {
        length = static_cast<std::size_t>(size);
        if (length >= whole_page_from && length + slack_count <= huge_page) {
            block = read_into_huge_page(fd, length, slack_count, name);
            mapping = block != nullptr ? map_result::mapped : map_result::failed;
        } else {
            mapping = map_script(fd, length, slack_count, name, &block);
        }
    }
#else
    (void)size;
#endif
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
    front_end = 0;
    pages_end = 0;
}

bool convert_script(char *block, patch_mode mode, const char *name, std::size_t *count, conversion_progress *progress)
{
    if (block != script_block) {
        *count = convert_patch_script(block, mode, progress);
        return true;
    }
    std::size_t converted = 0;
    bool whole = true;
    if (pages_end != 0)
        whole = convert_mapped(mode, progress, &converted);
    else
        converted = convert_patch_script(block, mode, progress);
    const bool read_as_it_was = whole && (script_fd < 0 || script_unchanged());
    /* The descriptor is of no more use (the front grows no more), and
    ** Windows would not let the save rename a new file over a script that
    ** is still open (a script that is its own output). */
    if (script_fd >= 0)
        close_file(script_fd);
    script_fd = -1;
    if (!read_as_it_was) {
        report_file_message(msg_read_error, name);
        return false;
    }
    *count = converted;
    return true;
}
