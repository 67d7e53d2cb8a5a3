/*
** The disable comments of a script (script_directive.h) as the checker
** obeys them: the findings they silence left out, and each one that
** silences nothing, names no check or is not read as a comment told as
** unused-disable.  What the walks say of them is gathered a piece of the
** walks at a time, as the checks go, and judged once the findings are
** complete.
*/
#ifndef DRAVIK_CHECK_SILENCE_H
#define DRAVIK_CHECK_SILENCE_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "check_rules.h"
#include "script_directive.h"
#include "script_scan.h"

/* What the walks say of a script's disable comments: each comment step
** of the apply walk that holds a directive and that the restore walk
** takes as a comment too, with the apply walk's step after it (`next`,
** when `has_next`); and each other line that holds the directive's word
** and reads as a directive from its first character that is not a blank
** (`lead`), with the apply walk's step that begins last at or before the
** lead (`step`, when `has_step`).  Both in the order of the text; there
** are as many as the script has such lines. */
struct read_directive_comment {
    scan_step comment;
    std::size_t line_to; /* the end of its line, without the line end */
    comment_directive directive;
    scan_step next;
    bool has_next;
};
struct unread_directive_line {
    std::size_t line_from;
    std::size_t lead;
    std::size_t line_to;
    scan_step step;
    bool has_step;
};
struct directive_walk {
    std::vector<read_directive_comment> read;
    std::vector<unread_directive_line> lines;
    bool waiting = false; /* the last of `read` waits for its next step */
};

/* Gather into *w what one piece of the walks of `text` says: the piece
** holds the lines that begin at `starts` (starts[0] its first byte, a
** line start) up to `to` (the next piece's first line; past the text's
** end for the last piece), `apply` and `restore` the steps of each walk
** that begin in it, and `apply_before` the apply walk's step before them
** (null at its start).  The pieces are given in order.  Reads the text of
** the piece's lines alone. */
void gather_directives(std::string_view text, const std::vector<std::size_t> &starts, std::size_t to,
                       const std::vector<scan_step> &apply, const scan_step *apply_before,
                       const std::vector<scan_step> &restore, directive_walk *w);

/* Judge the disable comments of `script` (its findings complete but for
** the conflicts) from what *w gathered over its walks, whose apply walk
** ended at `apply_stop` (the zero byte that ended it, or the text's
** length): keep them in script->silences, and leave out the findings
** that they silence; tell the unused ones as above, but for the names of
** conflict, which silence_conflicts judges.  At most `keep` of the
** unused-disable findings are kept (0: all), the rest counted. */
void silence_findings(checked_script *script, const directive_walk &w, std::size_t apply_stop, std::size_t keep);

#endif
