/*
** The all-or-nothing save behind save_whole_file, without its messages,
** for every tool that writes a file whole.  Internal to the tools; not
** installed.
**
** A regular output (or a name where there is none yet) is replaced by a
** new file made beside it, in the same directory, which takes the output's
** name by a rename only once every byte has been written and the file
** closed: until then the old output is untouched, and on any failure, or a
** stop signal (SIGHUP, SIGINT, SIGQUIT, SIGTERM) part way through, the new
** file is removed.  A file-size limit reached part way makes the write
** fail instead of ending the program.  Links are followed, so that an
** output that is a symbolic link stays one and the file it leads to is
** replaced.  An existing output's permission bits are kept; a new one gets
** ordinary read and write permission less the umask.  An output that is
** neither a regular file nor a directory (a device, a FIFO) is written
** directly, with none of this.
*/
#ifndef DRAVIK_FILE_SAVE_H
#define DRAVIK_FILE_SAVE_H

#include <cstddef>

/* What a save may do beyond the plain one that dravik makes. */
struct save_options {
    /* Force the new file's bytes to the disk (fsync) before the rename,
    ** and the directory's entry after it, so that a crash of the whole
    ** system leaves the old output or the new one, whole. */
    bool flush;
    /* Give the new file the old output's owner and group where the
    ** process may (a run as root keeps a user's file that user's). */
    bool keep_owner;
};

/* The step at which a save failed; `done` when it did not. */
enum class save_step {
    done,
    follow,       /* the output's links cannot be followed (a loop, a name too long, no access) */
    directory,    /* the output is a directory */
    not_writable, /* the output exists and may not be written */
    create,       /* the new file (or, for a device, the output) cannot be opened */
    write,        /* a write failed: a full disk, a file-size limit, an I/O error */
    mode,         /* the old output's permission bits cannot be given to the new file */
    flush,        /* the flush to the disk failed */
    close,        /* the close failed */
    rename,       /* the new file cannot take the output's name */
};

/* A save's outcome: the step that failed and the errno it left (0 for
** `done`, and for `directory`). */
struct save_outcome {
    save_step failed;
    int error;
};

/*
** Save `count` bytes from `bytes` as the file `name` (zero-terminated), as
** described above.  Writes nothing on the console.  On any failure the
** output is as it was, except for a device or FIFO, which holds whatever
** was written before the failure.
*/
save_outcome save_file(const char *name, const char *bytes, std::size_t count, save_options options);

#endif
