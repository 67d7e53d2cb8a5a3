/*
** The check of several scripts together: where patch lines of two
** scripts write the same bytes.
**
** People apply several patches to one image.  Two lines of different
** scripts whose byte ranges share bytes conflict there: an error where
** they write other bytes (the image cannot hold both), a warning where
** they write the same ones.  Scripts are taken in the order given, as
** dravik-patch applies them, and a later line whose old bytes there are
** the new bytes of the earlier one builds on it: a chain, which is no
** conflict (a note, when asked for).  Each finding is placed on the later
** script's line, at its colon, and names the earlier line as FILE:LINE.
**
** The lines of all the scripts are swept once in the order of their
** first bytes, keeping for each script the line that reaches furthest so
** far: every earlier line of a script that overlaps the next line
** overlaps it within that script's furthest line, so each line is
** compared once with each other script, and every byte written by two
** scripts is reported.
*/
#ifndef DRAVIK_CHECK_TOGETHER_H
#define DRAVIK_CHECK_TOGETHER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check_rules.h"
#include "script_format.h"

/* One script of several: the name its messages give it and its checks
** (check_script), which must stay while the script is among them. */
struct together_script {
    std::string name;
    const checked_script *checked;
};

/* One patch line of one of the scripts: its bytes, the script (its index
** among them), its colon, and the fields its bytes are decoded from: the
** apply walk's, and the restore walk's (when that walk reads the line:
** `paired`), all FF under the flag. */
struct together_line {
    std::uint64_t first;
    std::uint64_t last; /* inclusive */
    std::uint32_t script;
    std::uint32_t colon;
    std::uint32_t apply_from;
    std::uint32_t apply_to;
    std::uint32_t restore_from;
    std::uint32_t restore_to;
    bool paired;
    bool restore_ff;
};

/* The lines of script `script` of `c` added to *lines, in the order of
** their first bytes (in script order among lines that start at the same
** byte); the lines before them must belong to scripts of lower index and
** be in that order.  Each script's lines nearly always come in order: only
** others are sorted, and the two runs are merged in place.  The script's
** walks are taken again for it, a piece at a time. */
void add_together_lines(const checked_script &c, std::uint32_t script, std::vector<together_line> *lines);

/* What is asked of a sweep: the mode the scripts are applied in (in
** restore mode the old bytes are written and the new ones expected),
** whether chains are told as notes, the findings to keep for each script
** (0: all; the rest are counted), and the first script whose findings are
** wanted (the ones before it are left out, told already). */
struct together_options {
    patch_mode mode = patch_mode::apply;
    bool chains = true;
    std::size_t keep = 0;
    std::size_t from = 0;
};

/* The conflict findings of each script, in the order of its text, and by
** script the findings found past the number kept. */
struct together_findings {
    std::vector<std::vector<diagnostic>> findings;
    std::vector<std::size_t> unkept;
};

/* Sweep `lines` (all the lines of `scripts`, as add_together_lines left
** them) for bytes that two scripts write. */
together_findings check_together(const std::vector<together_script> &scripts, const std::vector<together_line> &lines,
                                 const together_options &o);

/* Merge `more` (findings in the order of the text) into `findings` (the
** same), the ones of `findings` first at one offset. */
void merge_findings(std::vector<diagnostic> *findings, std::vector<diagnostic> more);

#endif
