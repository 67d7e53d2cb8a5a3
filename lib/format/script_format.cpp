/*
** The pragma table and its matcher.
*/
#include "script_format.h"

namespace {

/* True when the text at `at` begins with `text`.  Stops at the first byte
** that differs, so it never reads past the zero that ends a short text. */
bool starts_with(const unsigned char *at, const char *text)
{
    for (; *text != '\0'; ++at, ++text)
        if (*at != static_cast<unsigned char>(*text))
            return false;
    return true;
}

} // namespace

const pragma_text pragma_texts[pragma_count] = {
    {"#pragma disable old_equal_ff", false},
    {"#pragma enable old_equal_ff", true},
    {"#pragma disable warn_no_old", true},
    {"#pragma enable warn_no_old", false},
};

bool pragma_flag(const unsigned char *at, bool flag)
{
    for (const pragma_text &known : pragma_texts)
        if (starts_with(at, known.text))
            return known.old_column_missing;
    return flag;
}
