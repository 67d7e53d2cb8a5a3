/*
** The annotated listing of dravik-check: one row per source line, with
** what the conversion does with it and the bytes it yields in each mode.
*/
#ifndef DRAVIK_CHECK_LISTING_H
#define DRAVIK_CHECK_LISTING_H

#include <cstdio>
#include <string>
#include <vector>

#include "check_rules.h"

/* Write the listing of `script`, found in `file`, with each of `shown` (the
** findings that the options keep, in the order of the text) under the line
** it names, with its fix-it.  Each line is shown decoded by `encoding`
** (automatic: chosen line by line), as the findings echo it. */
void print_listing(std::FILE *stream, const std::string &file, const checked_script &script,
                   const std::vector<diagnostic> &shown, bool colour,
                   text_encoding encoding = text_encoding::automatic);

#endif
