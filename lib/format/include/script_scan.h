/*
** The reference scanner: a patch script walked by the conversion's steps,
** one at a time, with a record of what each step did with which part of
** the text.
**
** This is the one plain description of the steps in the project.  It is
** literal on purpose: each step is taken alone and recorded, as the steps
** below say, and none is ever merged with another or skipped for speed
** (a search may loop without a check of each byte, since every search
** stops on the zero after the script, and a field's pairs are decoded
** once they are found).  The fast
** kernels of the conversion are checked against it by the tests and the
** fuzz target, and the companion tools read scripts through it, so that
** they see exactly what dravik does.  Its bytes are convert_patch_script's, in both modes,
** for every text.
**
** The steps.  At a line start (the text's first byte, and the byte after a
** patch line) a '#' is a pragma line, a ';' a comment and a '/' maybe a
** block comment; anything else begins a patch line.  A pragma line sets
** the no-old-column flag when it begins with one of the four pragma texts;
** a pragma or a comment is then skipped to its CR, which takes the byte
** after it along.  A '/' followed by '*' skips to the next star followed
** by a slash (stopping on the star) or to the zero byte.  A patch line
** searches from the byte after the one it starts on for a ':' (or a zero
** byte), steps over the colon and the
** separator after it, passes over the old field in apply mode when the
** flag is off, and reads a field: while the byte at a pair's start is not a
** blank, a CR or a zero byte, the pair is one output byte (in restore mode
** under the flag, 0xFF).  The rest of the line is passed over to its CR,
** which again takes the byte after it.  After a comment, a pragma or a
** block comment there is no line start: the colon search goes on from
** where the skip stopped, across any lines.  A zero byte ends the text
** where a skip or a patch line ends on it, or a line starts on it; the
** colon search and the old field's pass step over the zero they stop on,
** as over a colon or a field stop.
*/
#ifndef DRAVIK_SCRIPT_SCAN_H
#define DRAVIK_SCRIPT_SCAN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script_format.h"

/* What one step of the scan did, at a line start or where a colon search
** began. */
enum class scan_role : std::uint8_t {
    comment,       /* a ';' at a line start: skipped to its CR */
    pragma,        /* a '#' at a line start: `pragma` tells which text it matched; skipped to its CR */
    block_comment, /* a slash and a star at a line start: skipped to the closing star, or to the zero byte */
    slash,         /* a '/' at a line start with no '*' after it: nothing skipped but the slash */
    patch,         /* a colon search and the field read after it */
};

/*
** One step.  Offsets count from the script's first byte; those of a step
** that ran off the script's end point into the four zeros after it.
**
** For every role, [start, end) is what the step passed over: the scan goes
** on at `end`.  A comment or pragma ends two bytes after its CR, or on the
** zero byte that ended it; a block comment on the star of its closing star
** and slash, or on the zero byte; a slash on the byte after it.
**
** A patch step starts at `start` (a line start, or where a skip stopped)
** and searches from start + 1 to `colon`, the ':' (or the zero byte) that
** it found; the separator at colon + 1 is never looked at.  In apply mode
** with the flag off, [old_from, old_to) is the field passed over as the old
** one (old_to on the stop that ended it); otherwise both are 0.  The field
** read runs from field_from, its first pair's start, to field_to, the pair
** start that was a stop; it yielded (field_to - field_from) / 2 bytes, from
** out_from on in the output.  The rest of the line runs to rest_to, the CR
** or the zero byte that ended it; `end` is two bytes past a CR.
*/
struct scan_step {
    scan_role role;
    std::int8_t pragma; /* pragma: the index in pragma_texts of the text matched, -1 for none */
    bool flag;          /* the no-old-column flag after this step */
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t colon;
    std::uint32_t old_from;
    std::uint32_t old_to;
    std::uint32_t field_from;
    std::uint32_t field_to;
    std::uint32_t out_from;
    std::uint32_t rest_to;
};

/* The whole walk of a script in one mode. */
struct script_scan {
    std::vector<scan_step> steps;
    std::string bytes;         /* the output, as convert_patch_script gives it */
    std::size_t stop;          /* the zero byte that ended the text */
    std::size_t highest_read;  /* the highest offset past the script's bytes (in the zeros after them) that a
                                  step read, or 0 when none read past them */
};

/* Where a walk stands between two steps, for a walk taken a step at a
** time: the offset it goes on from, whether that is a line start, the
** flag, the bytes yielded so far, the highest offset read past the
** script's bytes, and whether it has ended (then `p` is its stop). */
struct scan_cursor {
    std::size_t p = 0;
    bool line_start = true;
    bool flag = false;
    bool ended = false;
    bool ends_after = false; /* the step given last ended the text */
    std::uint64_t out = 0;
    std::size_t highest = 0;
};

/*
** The next step of the walk of the `length` bytes at `script` in `mode`
** from *cursor, in *step; its bytes are added to *bytes when `bytes` is
** not null (else only counted, in cursor->out).  Returns false, with the
** cursor ended and *step untouched, when the walk has no more steps.  The
** step is written field by field: give it the place where it is kept
** rather than one to copy it from.  Reads no further than
** scan_script does, at most the fourth zero after the script, which need
** not be there: every read past `length` is taken as a zero.
*/
bool scan_next(const char *script, std::size_t length, patch_mode mode, scan_cursor *cursor, scan_step *step,
               std::string *bytes);

/*
** A walk taken ahead from a guessed cursor, and joined to the true walk
** where the two meet.  A walk's next step depends on nothing but where it
** stands: its offset, whether that is a line start, and the flag; the
** bytes yielded so far only shift where the step's bytes go.  So a walk
** begun at a likely place (a line start, the flag as it last was) takes
** the true walk's steps from the first place where the true walk stands
** as it did, and the text can be walked in pieces beside each other, each
** from its own start, then joined in order.
*/

/*
** Take the steps of the walk in `mode` from `start` that begin before
** `to`, appended to *steps, reading the script's first `limit` bytes only
** (`limit` at most `length`; the text past it is taken as the script's
** end).  Stops before the first step that begins at or past `to`, or
** that would read at or past `limit` when that is less than `length`: a
** step that sees the end of the view where the script goes on is not the
** script's.  Returns the cursor before the step it stopped at (ended when
** the walk ended inside the view).  Reads script[0, limit) at most.
*/
scan_cursor scan_ahead(const char *script, std::size_t length, std::size_t limit, patch_mode mode, scan_cursor start,
                       std::size_t to, std::vector<scan_step> *steps);

/* Where a walk taken ahead stands before its step `next`: the cursor, its
** `out` counted from the walk's own start. */
struct scan_trail {
    scan_cursor at;
    std::size_t next = 0;
};

/*
** Follow *trail, over the steps of a walk taken ahead (from trail->at as
** it began), to the cursor `real` of another walk of the same text and
** mode, standing before a step: true when the walk ahead stood just as
** `real` does before steps[trail->next] (the same offset, line start and
** flag; `real` not ended), so that steps[trail->next] and all after it are
** `real`'s own, with every out_from moved by real.out - trail->at.out.
** Otherwise false, with the trail brought up to `real`'s offset, ready for
** the next.  The cursors given must come in the order of their offsets.
*/
bool scan_meets(const std::vector<scan_step> &steps, const scan_cursor &real, scan_trail *trail);

/*
** Walk `script` (its bytes; scripts are at most 2 GiB - 1 long) in `mode`
** by the steps above, as the conversion does over a text block of the
** script and four zero bytes.  Never reads past those four zeros (the steps
** read at most the fourth of them).
*/
script_scan scan_script(const std::string &script, patch_mode mode);

/* The companion tools read a patch line's location as its writer sees it:
** the text before its colon on the colon's line.  location_start gives
** where that text begins: the byte after the last line end (LF or CR)
** before `colon`, or 0; it reads text[0, colon) at most. */
std::size_t location_start(const char *text, std::size_t colon);

/* The hexadecimal number that [from, to) spells: blanks (space, tab)
** around it, an optional 0x or 0X, then one or more digits of either
** case.  False when the text is not such a number or the value does not
** fit in 64 bits. */
bool parse_address(const char *from, const char *to, std::uint64_t *value);

/* The location of the patch line whose colon is at `colon`: *location is
** where its text begins (location_start), and the result is whether that
** text spells an address (parse_address), put in *address.  Reads
** text[0, colon) at most. */
bool location_address(const char *text, std::size_t colon, std::size_t *location, std::uint64_t *address);

/* How both companion tools write an address and a range of them in their
** messages: "0x0012A4F0", eight digits at least; "0x00001000..0x00001003"
** for `count` (at least 1) bytes from `from`, and a range that would reach
** past 64 bits by its count instead ("2 bytes from 0xFFFFFFFFFFFFFFFF"). */
std::string address_text(std::uint64_t address);
std::string range_text(std::uint64_t from, std::uint64_t count);

#endif
