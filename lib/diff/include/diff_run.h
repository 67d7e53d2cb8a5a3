/*
** dravik-diff's run: the two images loaded (mapped where the system maps
** files, so that they are never copied), the pair judged, the script made
** and written to standard output, or saved all or nothing to a file, with
** the messages on the way.
**
** An output file is written part by part as the script is made (the
** files layer's save in parts), so that a large script is never held
** whole; it takes its name only once it is complete.  Nothing is written
** for a pair that is refused or an image that cannot be read, and nothing
** is saved when an image was changed or cut short while it was compared.
*/
#ifndef DRAVIK_DIFF_RUN_H
#define DRAVIK_DIFF_RUN_H

#include <cstdio>
#include <string>

#include "script_diff.h"

extern const char diff_program[]; /* "dravik-diff", which begins every message */

/* What a run is asked to do. */
struct diff_request {
    std::string old_name;
    std::string new_name;
    std::string output; /* the script's file, or "" for `script_out` */
    diff_options options;
};

/* Make the script of `request`, writing it to `script_out` when no output
** file is named, and the messages ("dravik-diff: ...") to `messages`.
** Returns the exit status: 0 the script was written (also when the
** images are the same: it then holds the header alone), 1 the pair was
** refused (NEW shorter than OLD, or longer with no erased value), 2 an
** image could not be read or changed meanwhile, the script could not be
** written, or the base puts NEW past the highest address. */
int run_diff(std::FILE *messages, std::FILE *script_out, const diff_request &request);

/* Tell `message` on `to` as "dravik-diff: MESSAGE" and a newline. */
void diff_say(std::FILE *to, const std::string &message);

#endif
