/*
** The scripts of a patch run, loaded and read beside their application:
** the quick reading (patch_read.h) runs in a thread of its own, when one
** can be had, and hands its lines over as it finds them, so that the
** application need not wait for the whole script.  Without a thread the
** application reads the script itself, before its first line.
*/
#ifndef DRAVIK_PATCH_READING_H
#define DRAVIK_PATCH_READING_H

#include <string>

#include "patch_files.h"
#include "patch_read.h"
#include "patch_report.h"
#include "side_work.h"

/* What the messages call a script read from standard input. */
constexpr const char *stdin_name = "<stdin>";

/* Load the script `name` into *file and point *s at it, "-" read from
** standard input to its end and named stdin_name; false with *why set
** ("cannot read NAME: REASON", ...) when it cannot be had. */
bool load_script(const char *name, file_bytes *file, script_run *s, std::string *why);

/* The quick reading of a script, in a thread of its own when one can be
** had, so that its lines are applied as they come. */
struct script_reading {
    script_lines quick;
    reading_progress progress;
    side_work reader; /* beside() while the reading runs beside */
    /* However the run ends (memory running out part way too), the
    ** reading's thread is ended; before its script is released, it is
    ** ended by end_reading. */
    ~script_reading();
};

/* Begin the quick reading of `s` beside its application; with `ring`,
** keeping only the lines that the application has not yet taken, for one
** that writes its lines to an output and so never looks back.  `s` stays
** where it is until the reading ends.  When no thread can be had, nothing
** runs beside and the ring is off. */
void begin_reading(const script_run &s, script_reading *r, bool ring = false);

/* Whether a reading runs beside the application (until end_reading). */
inline bool reading_beside(const script_reading &r) { return r.reader.beside(); }

/* Wait for a reading's thread, if it has one, to end; what the reading
** threw (memory running out) comes out here. */
void end_reading(script_reading *r);

#endif
