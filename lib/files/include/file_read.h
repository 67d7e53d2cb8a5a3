/*
** Reading an open file whole: the part of the whole-file load that the
** driver's script load shares.  Internal to the tool; not installed.
**
** A file is measured by seeking to its end and read for that length; only
** a file whose seek fails because it cannot seek (a pipe, a terminal, a
** procfs file) is read to its end instead, into a block that grows as it
** fills.  A character device whose seek succeeds is read for the length it
** gives, so /dev/zero (length 0) loads as empty instead of being read until
** memory runs out.
*/
#ifndef DRAVIK_FILE_READ_H
#define DRAVIK_FILE_READ_H

#include <cstddef>

/* Longest file that a block may hold: lengths are signed 32-bit counts. */
constexpr std::size_t max_file_length = 0x7FFFFFFF;

/* Write `message`, whose "%s" takes `name`, on standard error. */
void report_file_message(const char *message, const char *name);

/* Report a failure after a good open: a directory that only shows itself
** at the read (`error` EISDIR) gets the open message, anything else the
** read error message. */
void report_read_failure(int error, const char *name);

/* Read up to `count` bytes from `fd`, retrying after signals and partial
** reads.  Returns the number read, which is less than `count` only at end
** of file, or -1 with errno set when a read fails. */
std::ptrdiff_t read_fully(int fd, char *into, std::size_t count);

struct file_facts;

/* Open `name` for reading in binary mode, not inherited by programs the
** process starts, and set *facts to what the system says of it.  Returns
** the descriptor, or -1 after one message: the open message when it cannot
** be opened or is a directory (closed again), the read error message when
** the system cannot describe it. */
int open_for_reading(const char *name, file_facts *facts);

/*
** Read the open file `fd` whole, from its start, into a new block followed
** by `extra` zero bytes, as described above; the block is released with
** free().  Returns the block and sets *length to the file's length, or
** returns null after one message (the memory message for a file longer
** than max_file_length or a block that cannot be had, an empty file with
** no extra bytes included; the read error message for a read that fails
** or ends before the length the seek gave, or a seek that fails for any
** other reason than that the file cannot seek).  The descriptor stays open.
*/
char *read_open_file(int fd, const char *name, std::size_t extra, std::size_t *length);

/* read_open_file without a message, for the companion tools, which word
** their own: returns the block, or null with *error set (0 for an empty
** file with no extra bytes asked for, which has no block; EFBIG for a
** file longer than max_file_length; ENOMEM for a block that cannot be
** had; EIO for a read that ends before the length the seek gave; else the
** errno of the read or the seek that failed). */
char *read_open_file_quietly(int fd, std::size_t extra, std::size_t *length, int *error);

#endif
