/*
** dravik-patch's words: the diagnostics of the lines that are not done
** now (each named in the compilers' form, with its line and a caret), the
** report of each script, and the messages of the run, each on its stream
** after the tool's name.
**
** A line that fails is an error, or a warning ending "; skipped" under
** --force; a line already done is a note; an invalid line that a later
** line's message names (the line it overlaps) gets none of its own, and
** the later one's is followed by a note at the line it overlaps.
*/
#ifndef DRAVIK_PATCH_REPORT_H
#define DRAVIK_PATCH_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "file_save.h"
#include "patch_judge.h"
#include "patch_read.h"
#include "patch_verify.h"
#include "text_decode.h"

/* The name that the messages begin with. */
extern const char patch_program[];

/* How a run reads and reports its lines: the image's first address, undo
** or apply, failures skipped (--force) or fatal, and whether the lines are
** exported, where a range must fit in 32 bits instead of in an image;
** how the lines echoed are decoded; where the changes are listed (null:
** nowhere); and whether only the errors are told (-q). */
struct report_mode {
    std::uint64_t base;
    bool restore;
    bool force;
    bool exporting;
    text_encoding encoding = text_encoding::automatic;
    std::FILE *listing = nullptr;
    bool quiet = false;
};

/* One script as a run handles it: its name, its text and its lines, and
** the causes that the checks found on its lines (null before they are
** known), which the messages of lines that fail name. */
struct script_run {
    const char *name;
    const char *text;
    std::size_t size;
    script_lines read;
    const std::vector<line_cause> *causes = nullptr;
};

/* The verdicts of one script's lines. */
struct tally {
    std::uint64_t done_now = 0;
    std::uint64_t already_done = 0;
    std::uint64_t mismatched = 0;
    std::uint64_t invalid = 0;
    bool refused = false; /* the checks refused the script: nothing of it was reported */
};

/* "1 line", "2 lines". */
std::string plural(std::uint64_t n, const char *word);

/* The addresses and ranges of the messages are the format's
** (address_text, range_text in script_scan.h), as dravik-check's are. */

/* Bytes as a script writes them, "0A000000"; past `shown` bytes the
** first `shown` and their count, "0A00... (9 bytes)". */
std::string hex_text(const std::string &bytes, std::size_t shown = 32);

/* The bytes of a line that a listing shows before their count. */
constexpr std::size_t listed_bytes = 16;

/* The message of the invalid line `e` of `s`, for an image of `image_size`
** bytes; "" for one that a later line's message names (the line it
** overlaps). */
std::string invalid_message(const script_run &s, const line_exception &e, const report_mode &mode,
                            std::uint64_t image_size);

/* The outcome of a script placed the general way: its lines that are not
** done now. */
script_outcome outcome_of(const script_lines &read, const script_places &placed);

/* Print to `to` the diagnostics of the lines of `s` that are not done now,
** in script order, with `image` (image_size bytes; null when exporting) as
** it stood before the script, and count the verdicts.  Under mode.quiet
** only the errors are printed (with the note of the line an overlap
** names).  With a mode.listing, the changes of the lines done now follow
** there, as list_changes lists them. */
tally report_lines(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome,
                   std::uint64_t image_size, const char *image);

/*
** Print to `to` the change that each line of `s` done now makes, in
** script order, one line each, in a form that stays the same from run to
** run (no times, no counts of the run), so that two listings can be
** compared with diff:
**
**   0x00000004: 0102 -> 0304 (a.vkp:7)
**
** the line's address, the bytes the image holds there before the script
** and those it holds after (the other way round with restore), the first
** listed_bytes of a longer line followed by "... (N bytes)", and the
** script's line.  s.read must hold every line of the script (a reading
** with a ring does not: its lines are listed as they are read again, by
** list_change).
*/
void list_changes(std::FILE *to, const script_run &s, const report_mode &mode, const script_outcome &outcome);

/* Whether line i of the script of `outcome` is done now, asked of the
** lines in script order with *next (0 at the first) kept between the
** asks: it moves past the exceptions before line i. */
bool done_now_at(const script_outcome &outcome, std::size_t *next, std::uint32_t i);

/* Print to `to` the change that `line` of `s`, done now, makes, as
** list_changes prints it, its bytes read by line_bytes from s.read and
** s.text: `line` need not be one of s.read.lines. */
void list_change(std::FILE *to, const script_run &s, const report_mode &mode, const patch_line &line);

/* "NAME: applied 5, already applied 0, mismatched 0, invalid 0, bytes
** changed 9" (undone with `restore`). */
void report_script(std::FILE *to, const char *name, bool restore, const tally &t, std::uint64_t changed);

/* "NAME: exported 5, invalid 0, bytes 9". */
void report_export(std::FILE *to, const char *name, const tally &t, std::uint64_t bytes);

/* "dravik-patch: MESSAGE" on a line of its own. */
void say(std::FILE *to, const std::string &message);

/* Whether the save of `name` went well; false after telling `to` why not
** (the file is as it was). */
bool saved(std::FILE *to, const std::string &name, save_outcome outcome);

#endif
