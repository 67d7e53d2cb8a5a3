/*
** The files of dravik-patch: the image and the scripts, read into memory
** or mapped, with the reason in plain words when one cannot be had.
**
** Where the system maps files (DRAVIK_MAPPED_LOAD), the image is first
** mapped read only: a script whose lines go up the image is verified
** against that view and the new image written from it part by part, so
** the image is never copied into memory.  When lines must be written into
** the image instead (several scripts, or lines that go back), one of up to
** image_read_limit bytes is copied into a block of its own, backed by huge
** pages: a fresh block costs far fewer page faults than copying the pages
** of a private mapping one by one as they are written; a larger one (up to
** 2 GiB - 1) stays mapped privately and is made writable, so that it need
** not fit in memory: only the pages that the patch changes are copied, and
** the file is never written through the mapping.  Elsewhere the image is
** read.  A script that is a regular file is mapped read only where the
** system maps files, else read; one that is not (a pipe) is read to its
** end.
*/
#ifndef DRAVIK_PATCH_FILES_H
#define DRAVIK_PATCH_FILES_H

#include <cstddef>
#include <string>

#include "platform.h"

/* Images of at most this many bytes are copied into memory to be written;
** larger ones are written in their private mapping. */
constexpr std::size_t image_read_limit = std::size_t{256} << 20;

/* What identifies a file's contents at a moment (its device and file
** number, size and times): a file replaced or written meanwhile differs in
** one of them. */
typedef file_facts file_identity;

/* A file's bytes.  `data` is null for an empty file; a mapped file's
** mapping is `mapped` bytes long (0 when the bytes are in a block that is
** released with free()); its bytes may be written when `writable`. */
struct file_bytes {
    char *data;
    std::size_t size;
    std::size_t mapped;
    bool writable;
    bool lost; /* a page of its mapping was lost before it was unmapped */
    file_identity identity;
};

/* Load the image `name` for patching, as described above (read only where
** it is mapped).  False with *why set ("cannot read NAME: REASON", "NAME
** is not a regular file", "NAME is larger than 2 GiB - 1 bytes") when it
** cannot. */
bool load_image(const char *name, file_bytes *image, std::string *why);

/* Make the bytes of a loaded image writable, as described above; false
** when there is no memory for them (the image is then as it was). */
bool make_writable(file_bytes *image);

/* Load the script `name` (read only).  False with *why set as for
** load_image. */
bool load_script_text(const char *name, file_bytes *text, std::string *why);

/* Release what load_image or load_script_text gave. */
void release_file(file_bytes *file);

/*
** A mapped file that another program cuts short while it is looked at
** loses the pages past its new end, and reading one would end the process
** (SIGBUS), leaving the save's new file behind.  While the tools run,
** every mapping that load_image and load_script_text make is watched: a
** lost page of one reads as zeros instead, and the file is marked, so
** that nothing is written from it.  lost_while_mapped says whether `file`
** lost a page while it was mapped.  (Nothing is lost where files are
** read.)
*/
bool lost_while_mapped(const file_bytes &file);

/* Whether the file `name` (its links followed) is still what `identity`
** describes.  When it is not, *error is 0 when it was described and has
** changed, else errno of the failure to describe it. */
bool same_file_still(const char *name, const file_identity &identity, int *error);

/* A file to look at again before a save puts a name in place (the save's
** still_same hook, with a watched_file as its context): the image as it
** was loaded, so that bytes another program wrote meanwhile are not lost
** silently. */
struct watched_file {
    const char *name;
    const file_identity *identity;
};
bool file_unchanged(const void *watched_file_context);

#endif
