/*
** The conversion of one patch script: a single forward pass over the text
** that writes the decoded bytes over the front of the same block.
**
** The scan moves between a few steps.  A line start looks for ';', '#' and
** a slash-star; everything else is a patch line, decoded from its first
** colon.
** Only the script's first line and the line after a patch line are seen as
** line starts: after a comment, a pragma or a block comment the scan goes
** straight on to the next colon, wherever it stands.  Fields end at a
** blank, a CR or a zero byte, and only the first digit of each pair is
** tested for that, so an odd digit count pairs its last digit with the
** stop character after it.  A CR always takes the byte after it with it.
**
** Every output byte is written after the two digits that make it have
** been read, so the write position stays behind the read position and no
** second buffer is needed.
*/
#include "convert.h"

namespace {

bool is_field_stop(unsigned char c)
{
    return c == 0 || c == '\r' || c == ' ';
}

bool at_line_end(unsigned char c)
{
    return c == 0 || c == '\r';
}

/* The four pragmas and the no-old-column flag each leaves behind.  A line
** counts as the first of them that its start matches; what follows the
** text on the line is ignored. */
struct pragma {
    const char *text;
    bool old_column_missing;
};

const pragma pragmas[] = {
    {"#pragma disable old_equal_ff", false},
    {"#pragma enable old_equal_ff", true},
    {"#pragma disable warn_no_old", true},
    {"#pragma enable warn_no_old", false},
};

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

int hex_nibble(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

std::size_t convert_patch_script(char *block, patch_mode mode)
{
    auto *text = reinterpret_cast<unsigned char *>(block);
    std::size_t p = 0;
    std::size_t out = 0;
    bool old_column_missing = false;

    for (;;) {
        /* Line start: comments, pragmas and block comments. */
        if (text[p] == '#' || text[p] == ';') {
            if (text[p] == '#') {
                for (const pragma &known : pragmas) {
                    if (starts_with(text + p, known.text)) {
                        old_column_missing = known.old_column_missing;
                        break;
                    }
                }
            }
            do
                ++p;
            while (!at_line_end(text[p]));
            if (text[p] == '\r')
                p += 2;
        } else if (text[p] == '/') {
            ++p;
            if (text[p] == '*') {
                ++p;
                while (text[p] != 0 && !(text[p] == '*' && text[p + 1] == '/'))
                    ++p;
            }
        }

        /* Patch line: the location runs to the first colon after the byte
        ** the line starts on; the separator after the colon is not looked at. */
        if (text[p] == 0)
            return out;
        do
            ++p;
        while (text[p] != ':' && text[p] != 0);
        ++p;

        if (mode == patch_mode::apply && !old_column_missing) {
            do
                ++p;
            while (!is_field_stop(text[p]));
        }
        const bool all_ff = mode == patch_mode::restore && old_column_missing;
        for (;;) {
            ++p;
            if (is_field_stop(text[p]))
                break;
            text[out++] = all_ff ? 0xFF
                                 : static_cast<unsigned char>(hex_nibble(text[p]) * 16 +
                                                              hex_nibble(text[p + 1]));
            ++p;
        }

        while (!at_line_end(text[p]))
            ++p;
        if (text[p] == '\r')
            p += 2;
        if (text[p] == 0)
            return out;
    }
}
