/*
** Whole-file load and save, over the platform layer (platform.h).
**
** A file is opened, measured by seeking to its end, and read into a block
** of that length plus the slack in one go.  A read is checked to the last
** byte: a block is never handed out with bytes that did not come from the
** file.  Files that cannot seek (pipes, terminals, procfs files, a
** console) are read to their end into a block that grows as it fills.
**
** A save is all or nothing.  The bytes go to a new file beside the output
** (beside the file that the output's links lead to, so that a link stays a
** link), which takes the output's name by a rename only once every byte
** has been written, the old output's owner, bits and attributes given to
** it, and the file closed.  Until then the old output, if any, is
** untouched, and on any failure the new file is removed.  A program
** stopped part way through removes it too.  Where the system has unnamed
** files the new file is one until its bytes are all in, and is then named
** beside the output for the rename, or, with no output yet, given the
** output's name at once.  Outputs that are not
** regular files (devices, FIFOs) are written directly.  The save itself,
** save_file (file_save.h), writes no message and says which step failed;
** save_whole_file gives that dravik's messages, and the companion tools
** give it theirs.
*/
#include "wholefile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_read.h"
#include "file_save.h"
#include "messages.h"
#include "platform.h"

std::uint32_t slack_count = 0;
std::int32_t loaded_size = 0;

namespace {

constexpr std::size_t first_stream_capacity = std::size_t{64} * 1024;

/* Read `length` bytes, the whole file as its seek measured it, into a new
** block followed by `extra` zeros; null with *error set (0 for an empty
** block) when it cannot. */
char *read_measured(int fd, std::size_t length, std::size_t extra, int *error)
{
    if (length > max_file_length) {
        *error = EFBIG;
        return nullptr;
    }
    std::size_t size = length + extra;
    if (size == 0)
        return nullptr;
    char *block = allocate_block(size);
    if (block == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    std::ptrdiff_t got = seek_file(fd, 0, SEEK_SET) < 0 ? -1 : read_fully(fd, block, length);
    if (got != static_cast<std::ptrdiff_t>(length)) {
        *error = got < 0 ? errno : EIO;
        std::free(block);
        return nullptr;
    }
    std::memset(block + length, 0, extra);
    return block;
}

/* Read a file that cannot seek to its end.  The block doubles as it
** fills, up to one byte more than the longest file allowed, so that a
** longer one shows itself. */
char *read_stream(int fd, std::size_t extra, std::size_t *length_out, int *error)
{
    constexpr std::size_t length_limit = max_file_length + 1;
    std::size_t capacity = first_stream_capacity + extra;
    std::size_t length = 0;
    char *block = static_cast<char *>(std::malloc(capacity));
    while (block != nullptr) {
        std::size_t room = capacity - extra - length;
        std::ptrdiff_t got = read_fully(fd, block + length, room);
        if (got < 0) {
            *error = errno;
            std::free(block);
            return nullptr;
        }
        length += static_cast<std::size_t>(got);
        if (length > max_file_length) {
            std::free(block);
            *error = EFBIG;
            return nullptr;
        }
        if (static_cast<std::size_t>(got) < room) {
            if (length + extra == 0) {
                std::free(block);
                return nullptr;
            }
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
    *error = ENOMEM;
    return nullptr;
}

} // namespace

/* The messages are code page 1251 text; on Windows a name goes out as
** write_message says. */
void report_file_message(const char *message, const char *name) { write_message(stderr, message, 1251, name); }

void report_read_failure(int error, const char *name)
{
    report_file_message(error == EISDIR ? msg_cannot_open : msg_read_error, name);
}

std::ptrdiff_t read_fully(int fd, char *into, std::size_t count)
{
    std::size_t got = 0;
    while (got < count) {
        std::ptrdiff_t n = read_some(fd, into + got, count - got);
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

int open_for_reading(const char *name, file_facts *facts)
{
    int fd = open_input(name);
    if (fd < 0) {
        report_file_message(msg_cannot_open, name);
        return -1;
    }
    int error = !describe_open_file(fd, facts) ? errno : facts->directory ? EISDIR : 0;
    if (error != 0) {
        report_read_failure(error, name);
        close_file(fd);
        return -1;
    }
    return fd;
}

char *read_open_file_quietly(int fd, std::size_t extra, std::size_t *length, int *error)
{
    *length = 0;
    *error = 0;
    long long end = seek_file(fd, 0, SEEK_END);
    if (end >= 0) {
        char *block = read_measured(fd, static_cast<std::size_t>(end), extra, error);
        if (*error == 0)
            *length = static_cast<std::size_t>(end);
        return block;
    }
    /* A file that cannot seek says so with ESPIPE (pipes, terminals) or
    ** EINVAL (procfs files, which seek from their start only). */
    if (errno != ESPIPE && errno != EINVAL) {
        *error = errno;
        return nullptr;
    }
    return read_stream(fd, extra, length, error);
}

char *read_open_file(int fd, const char *name, std::size_t extra, std::size_t *length)
{
    int error = 0;
    char *block = read_open_file_quietly(fd, extra, length, &error);
    if (block != nullptr)
        return block;
    /* An empty file with no room asked for has no block either, which the
    ** load reports as it does a block that cannot be had. */
    if (error == 0 || error == EFBIG || error == ENOMEM)
        report_file_message(msg_no_memory_for_file, name);
    else
        report_read_failure(error, name);
    *length = 0;
    return nullptr;
}

char *read_whole_file(const char *name, std::size_t extra, std::size_t *length, bool *opened)
{
    *length = 0;
    if (opened != nullptr)
        *opened = false;
    file_facts facts;
    int fd = open_for_reading(name, &facts);
    if (fd < 0)
        return nullptr;
    if (opened != nullptr)
        *opened = true;
    char *block = read_open_file(fd, name, extra, length);
    close_file(fd);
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

/* The directory part of `target`, with its separator ("" for none). */
std::string directory_of(const std::string &target)
{
    std::size_t slash = target.find_last_of(path_separators);
    return slash == std::string::npos ? "" : target.substr(0, slash + 1);
}

/* Try `make` with names beside `target`, named after it with a dot before
** and a random part after (".fix.bin.k3v9qa"), until one is not taken.
** `make` returns false with errno set, EEXIST when the name is taken.
** False with errno set when none could be had. */
template <typename F> bool name_beside(const std::string &target, F make)
{
    std::string directory = directory_of(target);
    std::string base = target.substr(directory.size());
    constexpr std::size_t longest_base = 240;
    if (base.size() > longest_base) {
        /* Where names are UTF-8 (Windows), a character is kept whole. */
        std::size_t keep = longest_base;
        while (names_are_utf8 && keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
            --keep;
        base.resize(keep);
    }
    static unsigned long long counter = 0;
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long bits = name_bits() ^ ++counter * 0xBF58476D1CE4E5B9ULL;
        std::string name = directory;
        name += '.';
        name += base;
        name += '.';
        for (int i = 0; i < 6; ++i, bits /= 36)
            name += letters[bits % 36];
        if (make(name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

/* Create the new file for `target`: an unnamed one where the file system
** has them, else a named one beside it, as the pending file (see
** platform.h).  Returns the descriptor, or -1 with errno set. */
int create_new_file(const std::string &target, bool for_new_output, bool *unnamed)
{
    int fd = create_unnamed_file(directory_of(target), for_new_output);
    *unnamed = fd >= 0;
    if (fd >= 0 || errno != ENOTSUP)
        return fd;
    name_beside(target, [&fd, for_new_output](const std::string &name) {
        fd = create_pending_file(name, for_new_output);
        return fd >= 0;
    });
    return fd;
}

/* Name the unnamed new file of `save`: the output's own name where there
** was no output (a name taken meanwhile is replaced by a rename as an
** output is), else a name beside it, renamed over it later.  False with
** errno set. */
bool name_new_file(const save_in_parts *save)
{
    int fd = save->fd;
    if (!save->exists) {
        if (name_unnamed_file(fd, save->target))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return name_beside(save->target, [fd](const std::string &name) { return name_unnamed_file(fd, name); });
}

/* Write all `count` bytes; false with errno set when a write fails (EIO
** for a write that takes no byte). */
bool write_all(int fd, const char *bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        std::ptrdiff_t n = write_some(fd, bytes + done, count - done);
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

} // namespace

save_outcome begin_save(const char *name, save_options options, save_in_parts *save)
{
    save->options = options;
    save->outcome = {save_step::done, 0};
    save->fd = -1;
    save->direct = false;
    save->unnamed = false;
    const output_lookup found = find_output(name, &save->target, &save->old);
    const int lookup_error = errno;
    /* A file found stands at the name; a link that leads nowhere does too. */
    save->existed = found == output_lookup::file || name_taken(name);
    save->outcome.existed = save->existed;
    errno = lookup_error;
    auto failed = [save](save_step step, int error) {
        save_outcome outcome{step, error};
        outcome.existed = save->existed;
        return outcome;
    };
    switch (found) {
    case output_lookup::unresolved:
        return failed(save_step::follow, errno);
    case output_lookup::refused:
        return failed(save_step::create, errno);
    case output_lookup::none:
        save->exists = false;
        break;
    case output_lookup::file:
        save->exists = true;
        break;
    }
    if (save->exists && save->old.directory)
        return failed(save_step::directory, 0);
    if (save->exists && !save->old.regular) {
        save->direct = true;
        return save->outcome;
    }
    /* An output that may not be written stays as it is, as it would if it
    ** were opened for writing. */
    if (save->exists && !may_write(save->target))
        return failed(save_step::not_writable, errno);
    guard_save();
    save->fd = create_new_file(save->target, !save->exists, &save->unnamed);
    if (save->fd < 0) {
        save_outcome outcome = failed(save_step::create, errno);
        end_guard();
        return outcome;
    }
    return save->outcome;
}

void save_part(save_in_parts *save, const char *bytes, std::size_t count)
{
    if (save->outcome.failed == save_step::done && !write_all(save->fd, bytes, count))
        save->outcome = {save_step::write, errno};
}

/* A new file whose blocks are placed at once is not written out when it
** replaces the output (as ext4 does with one whose blocks wait to be
** placed), and its blocks cost less to place. */
void reserve_parts(const save_in_parts *save, unsigned long long size) { reserve_file_space(save->fd, size); }

bool flush_parts(const save_in_parts *save) { return flush_data(save->fd); }

save_outcome end_save(save_in_parts *save)
{
    /* Every step is taken, and the first that fails is the outcome. */
    save_outcome &outcome = save->outcome;
    auto failed = [&outcome](save_step step) {
        if (outcome.failed == save_step::done)
            outcome = {step, errno};
    };
    if (save->exists && !keep_description(save->fd, save->target, save->old, save->options.keep_owner))
        failed(save_step::mode);
    if (save->options.flush && outcome.failed == save_step::done && !flush_file(save->fd))
        failed(save_step::flush);
    if (save->unnamed && outcome.failed == save_step::done && !name_new_file(save))
        failed(save_step::rename);
    if (!close_file(save->fd))
        failed(save_step::close);
    save->fd = -1;
    if (outcome.failed == save_step::done && save->options.still_same != nullptr &&
        !save->options.still_same(save->options.context))
        outcome = {save_step::changed, 0};
    if (outcome.failed == save_step::done && !rename_pending_file(save->target))
        outcome = {save_step::rename, errno};
    if (outcome.failed != save_step::done)
        drop_pending_file();
    else if (save->options.flush)
        flush_directory_of(save->target);
    end_guard();
    outcome.existed = save->existed;
    return outcome;
}

void abandon_save(save_in_parts *save)
{
    close_file(save->fd);
    save->fd = -1;
    drop_pending_file();
    end_guard();
}

save_outcome save_link(const char *name, const std::string &existing, save_options options)
{
    std::string target;
    file_facts old;
    const output_lookup found = find_output(name, &target, &old);
    save_outcome outcome{save_step::done, 0};
    outcome.existed = found == output_lookup::file || name_taken(name);
    auto failed = [&outcome](save_step step, int error) {
        outcome.failed = step;
        outcome.error = error;
        return outcome;
    };
    if (found == output_lookup::unresolved)
        return failed(save_step::follow, errno);
    if (found == output_lookup::refused)
        return failed(save_step::create, errno);
    if (found == output_lookup::file)
        return failed(save_step::create, EEXIST);
    guard_save();
    if (!link_pending_file(existing, target))
        failed(save_step::create, errno);
    else if (options.still_same != nullptr && !options.still_same(options.context))
        failed(save_step::changed, 0);
    else
        rename_pending_file(target); /* the link is the target: it is no longer pending */
    if (outcome.failed != save_step::done)
        drop_pending_file();
    else if (options.flush)
        flush_directory_of(target);
    end_guard();
    return outcome;
}

save_outcome save_file(const char *name, const char *bytes, std::size_t count, save_options options)
{
    save_in_parts save;
    save_outcome begun = begin_save(name, options, &save);
    if (begun.failed != save_step::done)
        return begun;
    if (!save.direct) {
        reserve_parts(&save, count);
        save_part(&save, bytes, count);
        return end_save(&save);
    }
    save_outcome outcome{save_step::done, 0};
    outcome.existed = true;
    int fd = open_output_in_place(name);
    if (fd < 0) {
        outcome.failed = save_step::create;
        outcome.error = errno;
        return outcome;
    }
    if (!write_all(fd, bytes, count))
        outcome = {save_step::write, errno, true};
    if (!close_file(fd) && outcome.failed == save_step::done)
        outcome = {save_step::close, errno, true};
    return outcome;
}

int save_whole_file(const char *name, const char *bytes, std::size_t count)
{
    return report_whole_file_save(name, save_file(name, bytes, count, save_options{false, true}).failed);
}

int report_whole_file_save(const char *name, save_step failed)
{
    switch (failed) {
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
    case save_step::changed:
        break;
    }
    report_file_message(msg_cannot_create, name);
    return 1;
}
