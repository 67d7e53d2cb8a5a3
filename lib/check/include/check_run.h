/*
** A run of dravik-check over its scripts, for its driver and the tests:
** every script read (a name of - is standard input) and checked, alone or
** together with the others, and its findings told on one stream in the
** form the options ask, with a summary line per script on another; with
** --fix each script's mechanical findings fixed first (check_fix.h).
*/
#ifndef DRAVIK_CHECK_RUN_H
#define DRAVIK_CHECK_RUN_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "check_rules.h"
#include "text_decode.h"

/* How the findings are written: in the compilers' form, as JSON Lines
** (a summary object last), or as one SARIF log (check_sarif.h). */
enum class output_form { text, json, sarif };

/* What a run is asked for; the defaults are the plain run's. */
struct check_request {
    bool listing = false;      /* the annotated listing */
    output_form form = output_form::text;
    std::string tool_version;  /* for the SARIF log */
    bool quiet = false;        /* no summary lines */
    bool together = false;     /* the scripts also checked as patches of one image */
    bool fix = false;          /* every script fixed first (no standard input) */
    bool dry_run = false;      /* with fix: the fixes as a diff, nothing written or checked */
    check_options checks;      /* -W */
    std::size_t max_findings = 1000; /* shown per script; 0 for all */
    text_encoding encoding = text_encoding::automatic;
    std::vector<std::string> files;
};

/* Findings kept by the checks past the number shown, for the ones that
** a filter then leaves out (another on their line, the same one in both
** walks, a check turned off). */
constexpr std::size_t kept_beyond_shown = 256;

/* Check every script of `o`, findings on `out` (coloured with `colour`;
** JSON Lines with the summary record last, or one SARIF log, as `o.form`
** asks), failures to read and the summaries on `err`.  Returns 0 when no
** script has an error, 1 when one has, 2 when a script could not be read
** (or, with `fix`, saved); -1, with errno set, when `out` could not be
** written.  With `fix`, each script whose fixes change it is first saved
** whole with them, as the tools save their outputs, and what was fixed
** told on `err`; a script with nothing to fix is not written.  With
** `dry_run` as well, the fixes are written on `out` as a unified diff
** instead, what they would fix told on `err`, and nothing checked: 0 when
** no script would change, 1 when one would, 2 when one could not be
** read.  Memory running out comes out as std::bad_alloc. */
int run_checks(std::FILE *out, std::FILE *err, const check_request &o, bool colour);

#endif
