/*
** A plain rendering of the patch script conversion, one named step after
** another, kept beside the tests as the yardstick for the tool's own
** conversion.  It works on a copy of the text with four zero bytes after
** it, checks every read against the end of that copy, and records the
** highest index it read, so that a test can see how far past the script's
** bytes the steps go.
*/
#ifndef DRAVIK_TESTS_CONVERT_STEPS_H
#define DRAVIK_TESTS_CONVERT_STEPS_H

#include <cstddef>
#include <string>

#include "convert.h"

namespace test {

struct steps_result {
    std::string bytes;          /* the output bytes */
    std::size_t highest_read;   /* highest index read, counted from the script's first byte */
};

steps_result convert_by_steps(const std::string &script, patch_mode mode);

} // namespace test

#endif
