/*
** The fixer of dravik-check: the mechanical cures that findings carry
** (diagnostic::fix) applied to a script's text, and the change told as a
** unified diff.
**
** A cure can bring a finding to light that another hid (the digits of a
** line read out of step by a tab), and two cures may touch the same bytes,
** so the fixer works in rounds: the script is checked with no limit on
** the findings kept, every fix of a reported finding that touches no byte
** of a fix taken before it in the round is applied, and the text is
** checked again, until a round finds nothing left to fix.  Only the fixes
** touch the text: every other byte, and every line end that is not itself
** the fix, stays as it is.
*/
#ifndef DRAVIK_CHECK_FIX_H
#define DRAVIK_CHECK_FIX_H

#include <cstddef>
#include <string>
#include <vector>

#include "check_rules.h"

/* `text` with `edits` applied: in the order of the text and not
** overlapping (diagnostic::fix). */
std::string apply_edits(const std::string &text, const std::vector<fix_edit> &edits);

/* A script after the fixer's rounds. */
struct fixed_script {
    std::string text;               /* with every fix applied */
    std::vector<std::size_t> fixed; /* by check (its index in check_kinds), the findings fixed */
    std::size_t count = 0;          /* the findings fixed in all */
    /* For each line of the text given, cut after each LF as diff cuts
    ** lines, the offset in `text` where it now ends: no fix makes or
    ** removes an LF but the one after a bare CR, which stays inside the
    ** line of that CR. */
    std::vector<std::size_t> line_ends;
    bool settled = false; /* the last round found nothing to fix */
};

/* The rounds a fixing takes at most: each fixes what it can, so a round
** past the first is needed only where a fix laid bare another finding. */
constexpr int fix_rounds = 16;

/* The findings of each check that a round keeps: a script of millions
** of findings is fixed a batch at a time, each round checking it again,
** so that the findings held in memory stay bounded (a round that keeps
** them all takes the best part of a kilobyte for each).  A round cut
** short by the batch is not counted among the fix_rounds. */
constexpr std::size_t fix_batch = std::size_t(1) << 20;

/* Fix `text` with the checks that `o` leaves on (a check turned off is
** not fixed; -Werror changes nothing), keeping at most `batch` findings
** of a check in a round (0: all). */
fixed_script fix_script(const std::string &text, const check_options &o, std::size_t batch = fix_batch);

/* What a fixing did, in the tools' words: "fixed 3 findings
** (lower-case-digit x2, tab x1)", with `verb` for "fixed". */
std::string fix_summary(const fixed_script &f, const char *verb = "fixed");

/* The change from `before` to `after.text` as `diff -u` gives it, with the
** names "a/NAME" and "b/NAME" and no times, so that `patch -p1` applies
** it: hunks of the changed lines with three lines of context, those
** closer than seven lines joined; empty when nothing changed. */
std::string unified_diff(const std::string &name, const std::string &before, const fixed_script &after);

#endif
