/*
** How dravik-patch applies a script to an image: into a new image made
** part by part from the image's read-only view, or into the image's bytes
** in memory, and the fall-back from the one to the other.
**
** A run with one script streams its new image (image_output, in
** patch_verify.h), so that the image is never copied into memory: the
** save begins before the image is loaded, and the lines are verified and
** written as the quick reading hands them over.  An output that is
** written directly (a device or a FIFO), a run with several scripts, and a
** script whose lines go back or that the quick pass declines, are applied
** into the image in memory instead, made writable first.
*/
#ifndef DRAVIK_PATCH_APPLY_H
#define DRAVIK_PATCH_APPLY_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "file_save.h"
#include "patch_files.h"
#include "patch_reading.h"
#include "patch_report.h"
#include "patch_verify.h"

/* The saves of dravik-patch: all or nothing, flushed to the disk, the
** owner kept where the process may. */
constexpr save_options flushed_save{true, true};

/*
** The new image of a run with one script, made part by part from the
** image's view as the lines are verified; `used` while that goes on.  Its
** save begins before the first line (`begun` says how, and is `done` for
** a dry run, which writes nothing), so that a failure to begin it is told
** where the save of a whole image would have been told it.
*/
struct streamed_image {
    bool used;
    bool open; /* the save's new file is open */
    save_outcome begun;
    save_in_parts save;
    image_output output;
    /* However the run ends (memory running out part way too), the new
    ** file is not left behind nor the flushing thread running. */
    ~streamed_image();
};

/* Begin the save of a streamed image as `name` (none for a dry run),
** before the image is loaded, so that the script's reading, begun before
** it too, knows whether the lines are to be streamed: not when the output
** is written directly. */
void begin_streamed(const std::string &name, bool dry_run, streamed_image *st);

/* Give up the streamed image: the new file, if open, is removed. */
void drop_streamed(streamed_image *st);

/* Finish the streamed image and save it, with the last look of
** `last_look` before the rename; the save's outcome (or the failure to
** begin it).  An image not given whole is never renamed over the
** output. */
save_outcome save_streamed(streamed_image *st, const save_options &last_look);

/* The same with no last look, the failure told to `to` under `name`;
** false then. */
bool save_streamed(std::FILE *to, const std::string &name, streamed_image *st);

/*
** Apply one loaded script, whose reading has begun, to the streamed new
** image when `stream` is used, else to `image` in place: the lines as the
** quick reading hands them over; then, for a script that it does not
** take, the reference walks' lines, and for one whose lines go back or
** overlap, the general steps, placed and reported whole before any line
** is written, so that each mismatch shows the image as it was.  Those go
** to `image`: the stream is dropped and the image made writable first
** (std::bad_alloc when there is no memory for it).  Leaves in s->read the
** lines that the report needs (none after a ring's reading that applied,
** whose listing, when mode.listing asks for one, reads the lines again
** after the diagnostics) and returns the script's tally, its diagnostics
** printed to `to`, and adds the bytes changed to *changed.
**
** `judged` is asked once the lines are verified and before any is
** reported or written into the image (those of a streamed image go to its
** new file, not yet put in place): when it says false (the checks refuse
** the script), the stream is dropped, nothing is reported, and the tally
** comes back `refused`.
*/
tally apply_script(std::FILE *to, script_run *s, script_reading *r, const report_mode &mode, file_bytes *image,
                   streamed_image *stream, std::uint64_t *changed,
                   const std::function<bool()> &judged = [] { return true; });

#endif
