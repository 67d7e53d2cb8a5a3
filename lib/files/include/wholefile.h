/*
** Whole-file load and save.
**
** Every file that dravik reads it reads whole into one new memory block,
** followed by slack_count zero bytes, and every file that it writes it
** writes whole from one block.  The zeros after the text let a scanner stop
** on them and read a few bytes past the file's own bytes without leaving
** the block.  (The driver loads its scripts through script_load.h, which
** gives the same blocks but maps large files.)
*/
#ifndef DRAVIK_WHOLEFILE_H
#define DRAVIK_WHOLEFILE_H

#include <cstddef>
#include <cstdint>

/* Number of zero bytes that load_whole_file puts after a file's bytes.
** 0 at start-up; the driver sets it to 4 before its first load. */
extern std::uint32_t slack_count;

/* Byte count of the file most recently loaded, without the slack; 0 after
** a failed load.  Line walkers count it down as they cut the text. */
extern std::int32_t loaded_size;

/*
** Load the file `name` (zero-terminated) into a new block of loaded_size +
** slack_count bytes: the file's bytes unchanged, then the slack zeros.  The
** block belongs to the caller, who releases it with free().
**
** Returns the block, or null after one message on standard error:
**  - the file cannot be opened, or is a directory: the open message;
**  - the file does not fit in a signed 32-bit length, the block cannot be
**    allocated, or it would be empty (an empty file under a slack count of
**    0): the memory message;
**  - a read fails or ends before the length that the seek gave: the read
**    error message.
** A file whose length cannot be taken by seeking (a pipe, a terminal, a
** procfs file) is read to its end instead; a device whose seek succeeds is
** read for the length it gives (/dev/zero loads as empty).  loaded_size is
** 0 after a failure.
*/
char *load_whole_file(const char *name);

/*
** The reading behind load_whole_file, for readers that keep their own
** count: loads `name` into a new block followed by `extra` zero bytes and
** stores the file's length (without the extra bytes) in *length, 0 after a
** failure.  Opens, measures, reads and reports exactly as load_whole_file
** does, with `extra` in place of the slack count; neither process-wide
** value is read or changed.  The file's length is at most INT32_MAX.
** When `opened` is not null it is set to true once the file has been
** opened and found not to be a directory, so a caller can tell a file
** that could not be opened from one that failed later.
*/
char *read_whole_file(const char *name, std::size_t extra, std::size_t *length, bool *opened = nullptr);

/*
** Write `count` bytes from `bytes` to the file `name`, all or nothing: a
** regular file (new, or one that exists) is written as a new file beside
** it, renamed over it only once every byte is written and the file
** closed, and keeps the permission bits of the one it replaces (a new one
** gets ordinary read and write permission less the umask); a device or a
** FIFO is written directly.  Returns 0 when every byte was written and the
** file closed; 1 after a message on standard error, with `name` as it was:
** the create message when no new file can be made or renamed over it, the
** write error message when a write, the permission bits or the close
** fails.
*/
int save_whole_file(const char *name, const char *bytes, std::size_t count);

/* save_whole_file's report of the outcome of dravik's save of `name` made
** by other means (in parts, file_save.h): 0 for a save that did not fail,
** else 1 after the message that save_whole_file gives for that step. */
enum class save_step;
int report_whole_file_save(const char *name, save_step failed);

#endif
