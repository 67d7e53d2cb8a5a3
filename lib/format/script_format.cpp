/*
** The pragma table and its matcher, and the decoding of a field's pairs
** for the readers that are not the conversion's kernels.
*/
#include "script_format.h"

#include <cstdint>

#include "hex_decode.h"

const pragma_text pragma_texts[pragma_count] = {
    {"#pragma disable old_equal_ff", false},
    {"#pragma enable old_equal_ff", true},
    {"#pragma disable warn_no_old", true},
    {"#pragma enable warn_no_old", false},
};

int pragma_at(const unsigned char *at, std::size_t length)
{
    for (int i = 0; i < pragma_count; ++i) {
        const char *text = pragma_texts[i].text;
        std::size_t k = 0;
        while (k < length && text[k] != '\0' && at[k] == static_cast<unsigned char>(text[k]))
            ++k;
        if (text[k] == '\0')
            return i;
    }
    return -1;
}

bool pragma_flag(const unsigned char *at, bool flag)
{
    int i = pragma_at(at, SIZE_MAX);
    return i < 0 ? flag : pragma_texts[i].old_column_missing;
}

void decode_pairs(const unsigned char *at, std::size_t count, unsigned char *out)
{
    for (std::size_t i = 0; i < count; ++i, at += 2)
        out[i] = pair_value(at[0], at[1]);
}
