/*
** textlib: small routines over single-byte text held in memory.
**
** Text is cut in place: a routine that isolates a line, a word, a token or
** a field writes a zero byte after it and hands out pointers into the
** caller's text; nothing is copied but a parameter's string value.  Blanks
** are the space and the tab.  The scanning routines share process-wide
** positions (the response references, the line cursor, the token cursor)
** and are not re-entrant.  Messages are code page 1251 bytes.
**
** Each routine says what it may read or write past the text it is given.
*/
#ifndef TEXTLIB_H
#define TEXTLIB_H

#include <cstdint>

#include "wholefile.h"

/* ---- Response-file argument expansion -------------------------------- */

/* ---- Line and word splitting ----------------------------------------- */

/* ---- Token cursor and quoted fields ---------------------------------- */

/* ---- Parameter files -------------------------------------------------- */

/* ---- Character classes and case mapping ------------------------------ */

/*
** Case and class for code page 1251 text.  The letters are the 26 Latin
** ones (A-Z 0x41-0x5A, a-z 0x61-0x7A) and the 32 Cyrillic ones that the
** code page keeps in one run (А-Я 0xC0-0xDF, а-я 0xE0-0xFF); in both
** alphabets a small letter is its capital plus 0x20.  Ё, ё and every
** other byte from 0x80 to 0xBF are no letters here.  These routines keep
** no state, print nothing and allocate nothing.
*/

/* Replace every small letter of the zero-terminated `text` by its capital,
** in place, and return `text`.  Only the bytes that change are stored, so
** text with no small letter may stand in read-only memory.  Reads up to
** and including the terminating zero, never past it. */
char *upper_case_text(char *text);

/* Replace every capital letter of `text` by its small letter, as
** upper_case_text does the other way. */
char *lower_case_text(char *text);

/* 1 when the low 8 bits of `c` are a Latin or Cyrillic capital letter,
** else 0; a plain (possibly signed) char may be passed as it is. */
int is_upper_letter(int c);

/* 1 when the low 8 bits of `c` are one of '0' to '9', else 0. */
int is_decimal_digit(int c);

/* 1 when the zero-terminated `text` is empty or holds nothing but spaces
** and tabs, else 0.  CR, LF and other control bytes are not blanks.
** Reads no further than the first byte that is not a blank. */
int is_blank_text(const char *text);

/* ---- Numbers, strings, buffers and keys ------------------------------ */

#endif
