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

/*
** Small routines over numbers, strings and byte buffers, and key input.
** Strings are zero-terminated and shorter than 2^31 bytes; their bytes are
** taken as unsigned.  Blanks are the space and the tab.  Only
** is_prefix_of and longest_string_length accept a null pointer; every
** other routine needs a valid string or buffer.  None of them allocates
** or prints; only the key routines touch process-wide state.
*/

/* Value of the decimal digits at the start of `text`, read until the
** first byte that is not '0'-'9'.  No sign and no blank is read, so text
** that begins with anything else gives 0.  The value wraps modulo 2^32
** into the signed result; overflow is not reported. */
std::int32_t decimal_value(const char *text);

/* Write `value` right-aligned into the number field `field`: five
** characters, spaces in front of the digits, then a zero byte.  0 and
** every negative value give "    0"; a value of more than five digits
** shows its last five.  Writes exactly the six bytes field[0] to field[5],
** which must all belong to it, and reads none. */
void number_to_field5(std::int32_t value, char *field);

/* The extension of the file name `name`: a pointer to the first '.' among
** its last four characters, which begins an extension of up to three
** characters, or to its terminating zero when there is none there or the
** name is shorter than four characters.  A dot further to the front is not
** seen.  Reads nothing before `name` nor past its zero. */
const char *find_extension(const char *name);
char *find_extension(char *name);

/* Number of entries of `list` before its first zero entry, at most `max`;
** 0 without reading the list when `max` is 0 or less.  Reads at most
** `max` entries and none after the first zero.  The entries are 32-bit
** numbers; a string list, whose entries are pointers of 64 bits on this
** platform, is not an entry list: measure it with longest_string_length. */
std::int32_t list_length(const std::uint32_t *list, std::int32_t max);

/* 1 when the string `prefix` begins the string `text`, byte for byte (case
** counts), else 0.  A null or empty string on either side gives 0; a
** prefix equal to the whole text gives 1.  Reads `text` no further than
** its zero or the length of `prefix`. */
int is_prefix_of(const char *prefix, const char *text);

/* 1-based position of the first byte of `text` equal to the low 8 bits of
** `c`, or 0 when there is none.  The terminating zero takes part, so a
** `c` of 0 gives the string's length plus one. */
std::int32_t char_position(const char *text, int c);

/* Cut the blanks off both ends of the writable string `text`: writes a
** zero byte over the first of the trailing blanks (nothing when there are
** none) and returns a pointer to the first byte that is not a blank.  The
** leading blanks stay in memory; inner blanks stay.  A string of blanks
** alone gives a pointer to an empty string; an empty one is returned as it
** is, with nothing written.  Reads up to its zero, writes only inside. */
char *trim_blanks(char *text);

/* 0 when the first `length` bytes of `a` and `b` are equal, else the
** difference a[i] - b[i] of the first unequal pair, taken as unsigned
** bytes (-255 to 255).  Reads at most `length` bytes of each run and
** nothing after the first unequal pair; a `length` of 0 or less reads
** nothing and gives 0. */
int compare_byte_runs(const void *a, const void *b, std::int32_t length);

/* The greatest length (without the zero) among the strings of the string
** list `list`, looked at in order up to its first null entry and at most
** `max` of them; 0 for a null list, a `max` of 0 or less, or no string.
** Reads at most `max` pointers and none after the first null. */
std::int32_t longest_string_length(const char *const *list, std::int32_t max);

/* Widen `count` triples (three bytes, most significant first) from `in`
** into words (four bytes, least significant first, zero top byte) at
** `out`: the triple t0 t1 t2 becomes t2 t1 t0 00.  Reads 3 * count bytes,
** writes 4 * count, and returns out + 4 * count; a `count` of 0 or less
** touches nothing and returns `out`.  The two areas must not overlap. */
char *triples_to_words(char *out, const char *in, std::int32_t count);

/* Narrow `count` words from `in` into triples at `out`, keeping bits 8 to
** 31 of each, least significant first, and dropping bits 0 to 7: the
** bytes 11 22 33 44 become 22 33 44.  Reads 4 * count bytes, writes
** 3 * count, and returns out + 3 * count; a `count` of 0 or less touches
** nothing and returns `out`.  Each word is read before its triple is
** written, so `out` may equal `in`; no other overlap is allowed.  Not the
** inverse of triples_to_words. */
char *words_to_triples(char *out, const char *in, std::int32_t count);

/*
** Key input.  A key is read from standard input without echo and given as
** a code from 0 to 255, or -1 at end of input: a value outside the byte
** range, so that a caller can tell it from every key.
**
** When standard input is a terminal, it is put in raw mode (no echo, no
** line editing, no signal keys: Ctrl+C reads as 3, Enter as 13) for the
** read and restored afterwards, whatever the read gives.  A key that has
** no single-byte code arrives as an escape sequence and is given as the
** code 0 followed by the PC keyboard's scan code for it:
**
**   Home 71  Up 72  Page Up 73  Left 75  Right 77  End 79  Down 80
**   Page Down 81  Insert 82  Delete 83  F1-F10 59-68  F11 133  F12 134
**   Shift+Tab 15
**
** from the CSI and SS3 forms that terminals send (ESC [ A, ESC O A,
** ESC [ 5 ~, ESC O P, the Linux console's ESC [ [ A, ...), with any
** modifier parameters (ESC [ 1 ; 5 A) ignored.  The application keypad's
** SS3 keys give the characters on their caps.  An ESC that nothing follows
** within a tenth of a second is the key 27, and so is an ESC whose
** sequence breaks off; the bytes read after it are then given as keys of
** their own.  A complete sequence of no known key is dropped and the next
** key read.  A NUL byte from the terminal (Ctrl+@, Ctrl+Space, a break)
** is the extended key 0, 3, as on the PC keyboard.  End of input (the
** terminal hung up) or a failed read gives -1.
**
** When standard input is not a terminal its bytes are taken as they come,
** without decoding: a zero byte and the byte after it make an extended
** key.  At end of input, or when a read fails, the result is -1 at once
** instead of a wait.
**
** Bytes read but not yet given out (the rest of a broken sequence) wait in
** the library between calls, so the key routines are not re-entrant and
** expect to be the only reader of standard input.
*/

/* 1 when the last key that read_key_with_flag gave was an extended one,
** 0 otherwise and before its first call.  read_key leaves it alone. */
extern std::int32_t extended_key_flag;

/* The code of one key, waiting for it: an ordinary key's code, or the
** second code of an extended key (which reads the same as an ordinary key
** with that code), or -1 at end of input. */
int read_key();

/* read_key, and extended_key_flag set: 1 when the key was an extended one,
** 0 after an ordinary key or -1. */
int read_key_with_flag();

#endif
