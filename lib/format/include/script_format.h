/*
** The patch script format: what every reader of a script agrees on.
**
** A patch script is text of CR LF lines.  A patch line names a location,
** then a colon, one separator character, the old field, one blank and the
** new field; a field is a run of upper-case hexadecimal digit pairs.
** Lines that begin with ';' are comments, a slash and a star open a block
** comment that runs to the next star and slash, and '#' begins a pragma
** line.  The conversion, the reference scanner, the checker and the
** patcher all take the format's rules from here.
*/
#ifndef DRAVIK_SCRIPT_FORMAT_H
#define DRAVIK_SCRIPT_FORMAT_H

/* Which field of each patch line a reading takes: the new bytes (apply)
** or the old ones, which put back what the patch replaced (restore). */
enum class patch_mode { apply, restore };

/* Value of one hexadecimal digit: '0'-'9' give 0-9, 'A'-'F' give 10-15,
** and every other byte, lower-case 'a'-'f' included, gives 0. */
constexpr int hex_nibble(unsigned char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
}

/* The four pragmas, in the order they are tried, and the no-old-column
** flag that each leaves behind.  A pragma line (one that begins with '#'
** where a line start is looked at) counts as the first of them that its
** start matches byte for byte, letter case distinguished; what follows the
** text on the line is ignored.  A '#' line that matches none leaves the
** flag as it was. */
struct pragma_text {
    const char *text;
    bool old_column_missing;
};
constexpr int pragma_count = 4;
extern const pragma_text pragma_texts[pragma_count];

/* The no-old-column flag after the pragma line at `at`: the flag that the
** first of the four pragma texts that the line begins with sets, or
** `flag` when it begins with none.  Reads the line byte by byte up to the
** first byte that differs, so never past the zero that ends a text. */
bool pragma_flag(const unsigned char *at, bool flag);

#endif
