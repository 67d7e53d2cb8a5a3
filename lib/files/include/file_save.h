/*
** The all-or-nothing save behind save_whole_file, without its messages,
** for every tool that writes a file whole.  Internal to the tools; not
** installed.
**
** A regular output (or a name where there is none yet) is replaced by a
** new file made beside it, in the same directory, which takes the output's
** name by a rename only once every byte has been written and the file
** closed: until then the old output is untouched, and on any failure, or a
** signal that ends the program part way through, the new file is removed.
** Where the file system has unnamed files (Linux: ext4, tmpfs, xfs,
** btrfs), the new file has no name until then, so that not even SIGKILL
** leaves it behind (but for the instant between its naming beside an
** existing output and the rename).  A file-size limit reached part way
** makes the write fail instead of ending the program.  Links are followed
** by the system, as an open of the name for writing follows them, so that
** an output that is a symbolic link stays one and the file it leads to is
** replaced, and a link that the system will not follow (a link of another
** user's in a sticky directory, under fs.protected_symlinks) is not
** followed.  An existing output's owner and group (where the process may
** give them), permission bits (less set-user-ID and set-group-ID where it
** may not), access control list and extended attributes are kept; a new
** one gets ordinary read and write permission less the umask.  Other
** names for the old output (hard links) keep the old bytes.  An output
** that is neither a regular file nor a directory (a device, a FIFO) is
** written directly, with none of this.
*/
#ifndef DRAVIK_FILE_SAVE_H
#define DRAVIK_FILE_SAVE_H

#include <cstddef>
#include <string>

#include "platform.h"

/* What a save may do beyond the plain one that dravik makes. */
struct save_options {
    /* Force the new file's bytes to the disk (fsync) before the rename,
    ** and the directory's entry after it, so that a crash of the whole
    ** system leaves the old output or the new one, whole. */
    bool flush;
    /* Give the new file the old output's owner and group where the
    ** process may (a run as root keeps a user's file that user's); the
    ** set-user-ID and set-group-ID bits are kept only with them. */
    bool keep_owner;
    /* A last look, when set: called with `context` once the new file is
    ** flushed and closed, immediately before the rename; false (something
    ** the save depends on changed meanwhile) ends the save at `changed`,
    ** the new file removed.  dravik's own save has none. */
    bool (*still_same)(const void *context) = nullptr;
    const void *context = nullptr;
};

/* The step at which a save failed; `done` when it did not. */
enum class save_step {
    done,
    follow,       /* the output's links cannot be followed (a loop, a name too long, no access) */
    directory,    /* the output is a directory */
    not_writable, /* the output exists and may not be written */
    create,       /* the new file (or, for a device, the output) cannot be opened */
    write,        /* a write failed: a full disk, a file-size limit, an I/O error */
    mode,         /* the old output's permission bits, access control list or extended
                  ** attributes cannot be given to the new file */
    flush,        /* the flush to the disk failed */
    close,        /* the close failed */
    rename,       /* the new file cannot take the output's name (nor a name beside it) */
    changed,      /* the last look (save_options::still_same) found a change */
};

/* A save's outcome: the step that failed and the errno it left (0 for
** `done`, and for `directory`), and whether anything stood at the
** output's name when the save began (a file, a link), which a failure
** leaves as it was; where nothing did, a failure leaves nothing. */
struct save_outcome {
    save_step failed;
    int error;
    bool existed = false;
};

/*
** Save `count` bytes from `bytes` as the file `name` (zero-terminated), as
** described above.  Writes nothing on the console.  On any failure the
** output is as it was, except for a device or FIFO, which holds whatever
** was written before the failure.
*/
save_outcome save_file(const char *name, const char *bytes, std::size_t count, save_options options);

/*
** The same save with its bytes given part by part, for an output that is
** made as it is checked: begin_save opens the new file, save_part writes
** the parts in order, and end_save gives it its permissions, flushes it
** when asked, closes it and renames it over the output; abandon_save
** removes it instead, and the output is as it was.  Until end_save or
** abandon_save the stop signals remove the new file (only one such save
** may be in progress).  begin_save refuses what save_file does, with its
** outcome; for an output that is written directly (`direct` set, nothing
** opened), whose bytes could not be taken back, the caller saves with
** save_file once it has them all.  A part that fails to be written is kept
** in `outcome`, and later parts are not written.  reserve_parts tells the
** file system how many bytes the parts will come to, so that it places
** them at once (save_file does).  flush_parts forces the bytes of the parts
** written so far to the disk, and may be called from another thread while
** later parts are written, so that the flush of a flushed save at the end
** has little left to wait for.
*/
struct save_in_parts {
    std::string target; /* the file that the output's links lead to */
    file_facts old;
    bool exists;
    bool existed; /* something stood at the output's name (save_outcome) */
    bool direct;
    bool unnamed; /* the new file has no name yet */
    int fd;
    save_options options;
    save_outcome outcome;
};

save_outcome begin_save(const char *name, save_options options, save_in_parts *save);
void reserve_parts(const save_in_parts *save, unsigned long long size);
void save_part(save_in_parts *save, const char *bytes, std::size_t count);
bool flush_parts(const save_in_parts *save); /* false with errno set when the flush fails */
save_outcome end_save(save_in_parts *save);
void abandon_save(save_in_parts *save);

/*
** Give the existing regular file `existing` (a target that find_output
** gave, with no link to follow at its end) the name `name` as well, as a
** hard link, made in one step that leaves the name with the whole file or
** as it was: the name's links are followed as a save follows them, and
** the link is made only where nothing stands (a file put there meanwhile
** is not replaced).  options.still_same is called once the link is made;
** its false removes the link again (`changed`).  The stop signals remove
** it until then.  With options.flush the directory's entry is flushed.  A
** name where a file stands fails at `create` with EEXIST; a file system
** that will not link the file there at `create` with its errno (EXDEV,
** EPERM, EMLINK, ENOTSUP; always on Windows).
*/
save_outcome save_link(const char *name, const std::string &existing, save_options options);

/* A failed save in the companion tools' words: "cannot write NAME: WHAT"
** with the reason the system gave, then "; it is as it was", or "; nothing
** written" where no output stood at NAME; empty for a save that did not
** fail. */
std::string save_failure_text(const std::string &name, save_outcome outcome);

#endif
