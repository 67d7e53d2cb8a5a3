/*
** The disable comments of a script (script_directive.h) as the checker
** obeys them: the findings they silence left out, and each one that
** silences nothing, names no check or is not read as a comment told as
** unused-disable.
*/
#ifndef DRAVIK_CHECK_SILENCE_H
#define DRAVIK_CHECK_SILENCE_H

#include <cstddef>

#include "check_rules.h"

/* Read the disable comments of `script` (its findings complete but for
** the conflicts), keep them in script->silences, and leave out the
** findings that they silence; tell the unused ones as above, but for the
** names of conflict, which silence_conflicts judges.  At most `keep` of
** the unused-disable findings are kept (0: all), the rest counted. */
void silence_findings(checked_script *script, std::size_t keep);

#endif
