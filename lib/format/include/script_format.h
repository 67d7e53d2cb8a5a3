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

#include <cstddef>

/* Which field of each patch line a reading takes: the new bytes (apply)
** or the old ones, which put back what the patch replaced (restore). */
enum class patch_mode { apply, restore };

/* Value of one hexadecimal digit: '0'-'9' give 0-9, 'A'-'F' give 10-15,
** and every other byte, lower-case 'a'-'f' included, gives 0. */
constexpr int hex_nibble(unsigned char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
}

/* A location is read as a hexadecimal number whose digits may be of either
** case; a field's digits are only '0'-'9' and 'A'-'F'. */
constexpr bool lower_digit(unsigned char c) { return c >= 'a' && c <= 'f'; }
constexpr bool field_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
constexpr bool location_digit(unsigned char c) { return field_digit(c) || lower_digit(c); }

/* The digit rules above, looked up by byte: hex digits in a script come in
** no order that a branch could guess.  `value` is what a byte reads as in
** a field (hex_nibble); `any_case` its value as a digit of a location, or
** not_digit; `in_field` whether it is a digit of a field. */
constexpr unsigned char not_digit = 0xFF;

struct digit_table {
    unsigned char value[256];
    unsigned char any_case[256];
    bool in_field[256];
};

constexpr digit_table make_digit_table()
{
    digit_table t{};
    for (int c = 0; c < 256; ++c) {
        const auto b = static_cast<unsigned char>(c);
        t.value[c] = static_cast<unsigned char>(hex_nibble(b));
        t.any_case[c] = field_digit(b)   ? t.value[c]
                        : lower_digit(b) ? static_cast<unsigned char>(b - 'a' + 10)
                                         : not_digit;
        t.in_field[c] = field_digit(b);
    }
    return t;
}

/* The one table, built at compile time; each object that reads it keeps
** its own copy of these constants.  A field's pairs are decoded by
** hex_decode.h. */
constexpr digit_table script_digits = make_digit_table();

/* The `count` bytes of the `count` digit pairs at `at` into `out`: reads
** 2 * count bytes, writes count. */
void decode_pairs(const unsigned char *at, std::size_t count, unsigned char *out);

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

/* The index in pragma_texts of the first text that the `length` bytes at
** `at` begin with, or -1 for none.  Compares byte by byte up to the first
** byte that differs, and reads none at or past at + length: a text cut
** short by the end matches nothing.  A text that ends with a zero byte may
** be given any length past it, since no pragma text holds a zero. */
int pragma_at(const unsigned char *at, std::size_t length);

/* The no-old-column flag after the pragma line at `at`: the flag that the
** first of the four pragma texts that the line begins with sets, or
** `flag` when it begins with none.  Reads the line byte by byte up to the
** first byte that differs, so never past the zero that ends a text. */
bool pragma_flag(const unsigned char *at, bool flag);

#endif
