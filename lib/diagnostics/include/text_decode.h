/*
** A script's text as a UTF-8 terminal shows it.  Scripts come in UTF-8 or
** in the Cyrillic code page 1251 (Windows-1251), and nothing in a script
** says which: a line that is valid UTF-8 throughout is read as UTF-8, any
** other as code page 1251, unless the user names one.  A character is
** shown as itself; a control character (C0 but the tab, DEL, C1), a
** character that would reorder or break the line on a terminal (the
** bidirectional controls, U+2028, U+2029), the byte-order mark, and every
** byte that the encoding does not read as a character are shown as <XX>,
** one for each byte, its value in hexadecimal.
**
** A terminal's columns are counted from a small table of our own, the
** same under every locale: East Asian wide and fullwidth characters (and
** the emoji) take two, combining marks and the zero-width characters
** none, every other character one.
*/
#ifndef DRAVIK_TEXT_DECODE_H
#define DRAVIK_TEXT_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>

/* How a script's bytes are read as text: automatic chooses UTF-8 or code
** page 1251 for each line, as above. */
enum class text_encoding : std::uint8_t { automatic, utf8, cp1251 };

/* The length (1 to 4) of the UTF-8 sequence that begins at `p`, with its
** code point in *code; 0 when the bytes there begin none: a continuation
** byte, a lead byte C0, C1 or F5 to FF, an overlong form, a surrogate
** (U+D800 to U+DFFF), a code point past U+10FFFF, or a sequence cut short
** by `end`.  Reads no byte at or past `end`; p < end. */
std::size_t utf8_sequence(const char *p, const char *end, char32_t *code);

/* Whether the `n` bytes at `p` are UTF-8 throughout (reads those alone). */
bool valid_utf8(const char *p, std::size_t n);

/* The code point that the byte `c` stands for in code page 1251: ASCII
** below 0x80, and 0 for 0x98, to which the code page gives none. */
char32_t cp1251_code_point(unsigned char c);

/* Append the UTF-8 form of `code` (a scalar value: at most U+10FFFF and
** not a surrogate) to *out. */
void append_utf8(std::string *out, char32_t code);

/* The columns that a terminal gives `code`, by the table above: 0, 1 or
** 2.  A control character is never shown, so its width is not asked. */
int display_width(char32_t code);

/* `encoding`, or for automatic what the `n` bytes at `p` are read as:
** UTF-8 when they are valid UTF-8, else code page 1251. */
text_encoding resolved_encoding(const char *p, std::size_t n, text_encoding encoding);

/* One character of a text as shown: the `bytes` bytes (at least 1) of the
** text that stand for `code`, or that are shown as one <XX> each when
** `escaped` (code is then 0). */
struct text_unit {
    std::size_t bytes;
    char32_t code;
    bool escaped;
};

/* The unit that begins at `p` as `encoding` reads it (automatic as
** UTF-8: resolve it first).  Reads no byte at or past `end`; p < end. */
text_unit next_unit(const char *p, const char *end, text_encoding encoding);

/* Append the byte `c` to *out as it is shown when it is not text: "<XX>",
** upper-case hexadecimal. */
void append_escaped(std::string *out, unsigned char c);

/* Append `u`, which begins at `p`, to *out as it is shown. */
void append_unit(std::string *out, const char *p, const text_unit &u);

/* The columns `u` takes as shown: four for each escaped byte, else its
** display width (a tab is one here; where it matters it is echoed). */
std::size_t unit_columns(const text_unit &u);

/* The `n` bytes at `p` as they are shown, decoded by `encoding`
** (automatic: resolved over those bytes). */
std::string shown_text(const char *p, std::size_t n, text_encoding encoding);

#endif
