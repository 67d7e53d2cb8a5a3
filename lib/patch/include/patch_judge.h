/*
** dravik-patch's first question of every script: what dravik-check's
** checks find in it.  A script with an error (after -Werror and -Wno-NAME,
** as dravik-check counts them) is refused whole, before anything is
** written: the patcher writes only lines that the checker passes.
**
** The checks take several times as long as the patcher's own reading, so
** they run beside the script's application, on a thread of their own
** where one can be had, and the application waits for them only before
** it reports or writes anything.  The findings are printed as
** dravik-check prints them, on the stream of the patcher's messages.
*/
#ifndef DRAVIK_PATCH_JUDGE_H
#define DRAVIK_PATCH_JUDGE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "check_rules.h"
#include "side_work.h"

/* One finding's cause as a failing line's message names it: the line it
** is on, and "MESSAGE [-WNAME]". */
struct line_cause {
    std::size_t line;
    std::string text;
};

/* The checks of one script, run beside its application. */
struct script_judgement {
    checked_script checked;
    side_work checker;
    /* Once judged: the findings the options leave, and the causes of every
    ** finding (those turned off too), by line, the first of each line. */
    shown_findings shown;
    std::vector<line_cause> causes;
};

/* Begin checking the `size` bytes at `text` beside, where they are: the
** text must stay while the checks are kept (a script's checks kept past
** its text take a copy of it first: keep_text). */
void begin_judging(const char *text, std::size_t size, script_judgement *j);

/* Wait for the checks begun, for a run that ends before it asks them,
** dropping what they found or threw. */
void end_judging(script_judgement *j);

/* Wait for the checks begun on the script `name`, let `more` (when
** given) add findings to them in the order of the text (the conflicts
** with the scripts before it), and print what the options leave of their
** findings to `to` (only the errors and their notes when `errors_only`);
** returns the number of errors among them (none: the script may be
** applied).  What the checks threw (memory running out) comes out here. */
std::size_t judge_script(std::FILE *to, const std::string &name, const check_options &o, script_judgement *j,
                         const std::function<void(checked_script *)> &more = nullptr, bool errors_only = false);

/* The cause named for line `line`, or null. */
const line_cause *cause_on(const std::vector<line_cause> &causes, std::size_t line);

#endif
