/*
** The scripts of a patch run, loaded and read beside their application:
** the quick reading (patch_read.h) runs in a thread of its own, when one
** can be had, and hands its lines over as it finds them, so that the
** application need not wait for the whole script.  Without a thread the
** application reads the script itself, before its first line.  A pass
** that needs the lines again after the first (an export's, a listing's)
** reads them again the same way, a ring at a time.
*/
#ifndef DRAVIK_PATCH_READING_H
#define DRAVIK_PATCH_READING_H

#include <cstddef>
#include <cstdint>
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

/*
** The lines of a script read again, taken one by one in script order:
** from a quick reading with a ring beside the taker, which keeps only the
** lines not yet taken, or, when no thread can be had, from the quick
** reading done whole first.  `taken` (once the lines have run out, or
** after end_lines) says whether the quick reading took the script; the
** lines' bytes are read from reading.quick.
*/
struct line_source {
    script_reading reading;
    const patch_line *lines = nullptr;
    std::size_t ready = 0;
    std::size_t mask = SIZE_MAX;
    bool taken = false;
};

/* Begin taking the lines of `s`, which stays where it is until
** end_lines. */
void begin_lines(const script_run &s, line_source *l);

/* Line i, each line before it taken in turn; null past the last. */
const patch_line *line_at(line_source *l, std::size_t i);

/* End the taking, part way or not; sets l->taken. */
void end_lines(line_source *l);

#endif
