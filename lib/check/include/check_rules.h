/*
** The checks of dravik-check: where a patch script will not do what it
** says.
**
** A script is walked by the reference scanner in both modes, exactly as
** dravik converts it, and each walk is compared with what the text plainly
** says: a digit that reads as 0, a field of an odd number of digits, a line
** lost to the colon search, a comment decoded as a patch line, line ends
** other than CR LF, a separator or a blank where one does not belong, a
** field passed over or ignored, a block comment that never closes, a '#'
** line that is none of the pragmas, a zero byte, overlapping locations.
** The checker only explains: every line that yields bytes yields exactly
** dravik's bytes.
*/
#ifndef DRAVIK_CHECK_RULES_H
#define DRAVIK_CHECK_RULES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "script_directive.h"
#include "script_scan.h"

/* One check: the name that -Wno-NAME turns off, its severity, what it
** means and how to fix the line, for --help.  The README's table of checks
** and the man page's list say exactly this, and check_docs_test fails when
** they do not. */
struct check_kind {
    const char *name;
    severity level;
    const char *meaning;
    const char *fix;
};

extern const check_kind check_kinds[];
extern const int check_kind_count;

/* The check named `name`, or null. */
const check_kind *find_check(const std::string &name);

/* One name of a disable comment (script_directive.h) that the scan reads
** as a comment: the findings of check `check` (its index in check_kinds)
** at offsets in [from, to) are not reported.  A directive for the next
** patch line covers the lines from the one after it to the line where the
** next colon search finds its colon; one for the file, the whole text.
** `name` is where the name stands; `used` whether it silenced a finding. */
struct silence {
    std::size_t from;
    std::size_t to;
    directive_name name;
    int check;
    bool file;
    bool used;
};

/* A script as the checker sees it: its text, the marks of its lines (see
** line_marks), what its walks yield (the apply walk's patch lines with a
** colon, the bytes of each mode) and what was found, in the order of the
** text; `unkept` counts, by check (the index in check_kinds), the findings
** found past the number kept (one that both walks make, on a field that
** the two read alike, is counted twice).  The walks themselves are not
** kept: they are made and checked a piece of the text at a time.  The
** marks refer to `text` and move and copy with it, or to the caller's
** text, which must stay, for a script checked there (check_text).
** `silences` are its disable comments' names, in the order of the text,
** for the conflicts found later. */
struct checked_script {
    std::string text;
    line_marks lines;
    std::size_t patch_lines = 0;
    std::uint64_t apply_bytes = 0;
    std::uint64_t restore_bytes = 0;
    std::vector<diagnostic> findings;
    std::vector<std::size_t> unkept;

    /* The text checked: `text`, or the caller's (check_text). */
    std::string_view view() const { return {lines.text, lines.size}; }
    /* A script checked in the caller's text takes a copy of it, to be
    ** kept after that text has gone. */
    void keep_text();

    checked_script() { rebind(); }
    checked_script(const checked_script &other);
    checked_script(checked_script &&other) noexcept;
    checked_script &operator=(const checked_script &other);
    checked_script &operator=(checked_script &&other) noexcept;
    ~checked_script() = default;
    /* The marks pointed at this script's own text again (not at the
    ** caller's). */
    void rebind();

    std::vector<silence> silences {};
    bool borrowed = false; /* checked in the caller's text */
};

/* Walk `text` in both modes and run every check over it, a piece at a
** time, so that its memory beside the text is bounded (the marks take 16
** bytes for each 16 KiB of text; a script whose patch lines come out of
** the order of their addresses keeps about a hundred bytes for each of
** them, for the overlap check's sort).  With `keep`
** not 0, each pass of the checks keeps at most `keep` findings of each
** check (the first in the text, as the checks go forward) and counts the
** rest in `unkept` (before the findings that follow from another on
** their line are left out), so that the memory for findings is bounded
** whatever their number.
** `piece`, when not 0, is the size of the pieces in bytes instead of the
** usual few hundred KiB (for the tests and the fuzz target, which show
** that any size finds the same). */
checked_script check_script(std::string text, std::size_t keep = 0, std::size_t piece = 0);

/* check_script over the `size` bytes at `text`, which are not copied: the
** result refers to them (its `text` is empty; view() gives them), and they
** must stay while it is used, or be copied into it by keep_text. */
checked_script check_text(const char *text, std::size_t size, std::size_t keep = 0);

/* The conflicts that `script`'s disable comments silence, once the
** checks of several scripts together (check_together.h) have added
** theirs: they are left out, and each name of conflict that silenced none
** is told as unused-disable (at most `keep` of those, the rest counted in
** unkept; 0: all).  check_script has done the same for every other check;
** conflict alone waits for this. */
void silence_conflicts(checked_script *script, std::size_t keep = 0);

/* What -Werror and -Wno-NAME ask of the findings, in both tools that run
** the checks: warnings counted as errors, and the checks not reported. */
struct check_options {
    bool warnings_are_errors = false;
    std::vector<std::string> off;
};

/* Take the value of one -W option (what follows the W: "error", "NAME" or
** "no-NAME") into *o; false with *error set when it names no check. */
bool take_warning_option(const std::string &value, check_options *o, std::string *error);

/* The findings that the options leave, in the order given, warnings
** promoted to errors under -Werror, and how many of each severity. */
struct shown_findings {
    std::vector<diagnostic> findings;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    std::size_t notes = 0;
};
shown_findings filter_findings(std::vector<diagnostic> findings, const check_options &o);

#endif
