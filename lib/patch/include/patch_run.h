/*
** dravik-patch's two runs: the patch of an image by scripts, and the
** export of a script's bytes as Intel HEX or Motorola S-records.
**
** Every script is first judged by dravik-check's checks (patch_judge.h):
** one with an error is refused with nothing written, as is one from which
** no patch line could be read.  Of several scripts, each is judged with
** the ones before it too (check_together.h): a line that writes other
** bytes where an earlier script's line writes is an error of its script,
** and one that builds on it (its old bytes are the earlier line's new
** bytes) is a chain, which is what applying in order is for.  The patch applies the scripts one after the other, each verified
** against the image as the scripts before it left it, and writes the
** image only when every line of every script verified (or, with --force,
** with the lines that did).  The first script is loaded and its reading
** begun before the image is read, so that the two go side by side.  Each
** script gets its report, and the run ends with one line that says what
** was written, or why nothing was.
**
** A run returns its exit status: 0 (written, nothing to write, or a clean
** dry run), 1 (a check found an error, no line could be read, or a line
** failed: nothing written) or 2 (a file could not be
** read or written, or changed or was cut short meanwhile).  It throws
** std::bad_alloc when memory runs out, having removed any new file.
*/
#ifndef DRAVIK_PATCH_RUN_H
#define DRAVIK_PATCH_RUN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check_rules.h"
#include "text_decode.h"

/* The export formats; none for a patch. */
enum class export_format { none, ihex, srec };

/* What a run is asked to do, as the options said.  The operands are the
** image and the scripts (at least one), or, for an export, the script. */
struct patch_request {
    bool restore = false;
    bool force = false;
    bool dry_run = false;
    bool verbose = false; /* list the changes of a run that writes too */
    bool quiet = false;   /* tell only the errors */
    /* Keep the image as it was under its name and this suffix before the
    ** new image replaces it (patch_backup.h); "": no backup.  An existing
    ** backup is replaced only with `force`. */
    std::string backup;
    std::uint64_t base = 0;
    std::string output; /* "": the image is replaced */
    export_format format = export_format::none;
    text_encoding encoding = text_encoding::automatic; /* how the lines echoed are decoded */
    std::vector<std::string> operands;
    check_options checks; /* -Werror and -Wno-NAME */
};

/* Export the script of `o` to o.output; messages to `to`. */
int run_export(std::FILE *to, const patch_request &o);

/* Patch the image of `o` with its scripts; messages to `to`, and the
** listing of the changes (list_changes in patch_report.h) of a dry run,
** or of any run with o.verbose, to `out`, unless o.quiet.  The listing
** keeps no more lines than the run: a script applied from a reading with
** a ring is read again for it, a ring at a time.  With o.backup, the image is backed up just before the new
** image is saved (nothing is written when the backup cannot be made, the
** status 2), so the new image is made in memory, not streamed: the
** backup's copy is a save of its own, and only one may be in progress;
** a backup made by a run whose save then fails is taken away again. */
int run_patch(std::FILE *to, const patch_request &o, std::FILE *out = stdout);

/* Say on `out`, for each script of `o` in turn, whether the image holds it
** applied, not applied or partly applied (patch_status.cpp), writing
** nothing; the trouble on `to`.  Returns 0 when every script is applied,
** 1 when one is not or partly, 2 for trouble: the image or a script
** cannot be read, the checks refuse a script, no patch line could be read
** from one, or a line cannot be placed in the image.  With o.quiet only
** the errors are told, and the status alone answers. */
int run_status(std::FILE *to, std::FILE *out, const patch_request &o);

#endif
