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
#ifndef DRAVIK_TEXTLIB_H
#define DRAVIK_TEXTLIB_H

#include <cstdint>
#include <cstring>

#include "wholefile.h"

/* ---- Response-file argument expansion -------------------------------- */

/*
** A response file stands for the words of a file on a command line: the
** argument @name is replaced by the words of the file name.  The file is
** read as bytes.  Words are separated by blanks and CR LF line ends; there
** is no quoting.  Where a word could begin (at the start of the text, after
** a line end, after blanks), a ';' or "//" opens a comment that runs
** through the next LF, and a CR LF is an empty line.  An LF directly after
** the byte that ended a word is passed over; any other LF is an ordinary
** character, so with bare LF line ends the last word of a line and the
** first of the next form one word.  A CR not followed by LF is an ordinary
** character.  A word that begins with '@' is an ordinary argument: response
** files do not nest.
*/

/* The block that the last expansion read its file into: the file's bytes
** and one more byte, zero.  The words of the file are cut in place in it:
** a zero byte stands over the blank, tab or CR that ended each word (or in
** the extra byte, for a word that runs to the end of the file); every other
** byte is the file's.  Null at start-up and after an expansion whose file
** could not be read once it was opened. */
extern char *response_text;

/* The vector that the last expansion built: the caller's elements before
** the '@' argument, the words of the file, the caller's elements after it,
** and a null pointer.  The caller's strings are shared, not copied.  Null
** at start-up and after an expansion that failed to allocate it. */
extern char **response_vector;

/*
** Expand the first argument after the program's name that begins with
** '@' into the words of the file that it names (the rest of the argument,
** an empty name for '@' alone).  Later arguments that begin with '@' stay
** as they are.  The caller's count and vector are read, never changed:
** only when an expansion is done are the new count and response_vector
** written through argc_ref and argv_ref.
**
** Returns 0 when no argument begins with '@' (nothing is opened or
** allocated) or when the expansion is done; 2 after one message on
** standard error, with *argc_ref and *argv_ref as they were:
**  - the file cannot be opened, or is a directory: "Не могу открыть файл",
**    and response_text is left as it was;
**  - the file is longer than INT32_MAX bytes or its block cannot be
**    allocated: "Недостаточно памяти для загрузки файла", response_text
**    null;
**  - a read fails or comes back short: "Ошибка чтения файла", response_text
**    null;
**  - the new vector cannot be allocated, or its count would not fit in 32
**    bits: "Недостаточно памяти.", response_text holds the block, uncut,
**    and response_vector is null.
** The first three are the same bytes as the messages of load_whole_file,
** with the file name.  A pipe is read to its end.  An expansion makes two
** allocations; it does not free the blocks of an earlier one.
*/
int expand_response_file(std::int32_t *argc_ref, char ***argv_ref);

/* Free response_text and response_vector, those of the two that are set.
** Both references are left as they are and are invalid afterwards: call
** this once per expansion, after the last use of its vector and words. */
void release_response_file();

/* List `count` elements of `vector` on standard output: "\n\n%s\nargc=%d\n"
** with `title` and `count`, then "%s\n" for each element in order.  Goes by
** the count, not by a null element; a count of 0 or less lists nothing
** after the heading. */
void print_arguments(const char *title, std::int32_t count, const char *const *vector);

/* ---- Line and word splitting ----------------------------------------- */

/*
** Cut the next line off a counted text.  *cursor_ref points at the next
** byte to walk and *remaining_ref holds the number of bytes from there to
** the end of the data.  A line ends at the byte before its LF, whatever
** that byte is: in CR LF text the CR is overwritten by a zero, with a bare
** LF the line's last character is.  The cursor and count then move past
** the LF.  A line that runs to the end of the count is terminated by a zero
** written into the byte after the counted bytes, on which the cursor then
** stands with the count 0.
**
** Returns the line, zero-terminated in place (an empty string for an empty
** line), or null, changing nothing, when the count is 0 or less.
**
** Reads and writes one byte after the counted bytes, which must be in the
** caller's buffer and must not be LF (a text block loaded under a slack
** count of 1 or more has a zero there).
*/
char *cut_line(char **cursor_ref, std::int32_t *remaining_ref);

/* The position of next_line in a zero-terminated text: null at start-up,
** set by the caller to the first byte of a text, moved by next_line and
** null once next_line has reported the end. */
extern char *line_cursor;

/*
** Cut the next line off line_cursor.  Lines end at a CR or at the text's
** terminating zero; the CR is overwritten by a zero and the cursor moves
** two bytes past it, so a CR takes the byte after it with it (the LF of a
** CR LF, any other byte just the same) and a bare LF belongs to its line.
**
** Returns the line, zero-terminated in place (an empty string for a CR at
** the cursor), or null when line_cursor is null or stands on the
** terminating zero; line_cursor is null after a null result.
**
** A text whose last byte before the terminator is a CR leaves the cursor
** one byte past the terminator, and the next call reads that byte: such a
** text needs a second zero after its terminator (a text block loaded under
** a slack count of 2 or more has it).
*/
char *next_line();

/*
** Split the `length` bytes at `text` into words in place.  Blank, tab, CR
** and LF separate words; every other byte, the zero byte among them, is a
** word character.  The text is squeezed in one forward pass: each run of
** separators becomes one zero byte, and one more zero follows the last
** word's.  The squeezed text is a zero when the text began with a
** separator, then each word and a zero, then a zero; bytes after it keep
** their values.  Words are then taken from the squeezed text up to the
** first place where a word would begin and a zero byte stands, so a zero
** byte of the text's own ends the list there.
**
** Returns the first pointer of a new word vector: the words in the order
** of the text, then a null pointer, with the word count, a std::int32_t,
** stored at the start of the slot before the returned address (read it
** with split_word_count).  Release the vector with free(words - 1).
** Returns null when the text holds no word (nothing is allocated) or when
** the vector cannot be allocated; the latter after "Недостаточно памяти."
** on standard OUTPUT.  A negative length counts as 0.
**
** Writes up to two bytes past `length`: the buffer must hold length + 2
** bytes (a text block loaded under a slack count of 2 or more has them).
*/
char **split_words(char *text, std::int32_t length);

/* The word count of a vector that split_words returned. */
inline std::int32_t split_word_count(char *const *words)
{
    std::int32_t count = 0;
    std::memcpy(&count, words - 1, sizeof count);
    return count;
}

/* ---- Token cursor and quoted fields ---------------------------------- */

/*
** One line of zero-terminated text is scanned through a single position,
** token_cursor.  Blanks are the space and the tab only; CR and LF are
** ordinary characters.  A token is a run of characters that are neither
** blanks nor the zero byte.  The useful text of a line ends, after any
** blanks, at the zero byte, a ';' or "//": what follows is a comment.  A
** quoted field is a double quote, any characters but the double quote and
** the zero byte, and a double quote; there is no escape.
**
** None of these routines reads past the zero byte that ends the text, and
** none allocates.  Before any of them but split_tokens runs, token_cursor
** must point into a zero-terminated text.
*/

/* The scanning position: null at start-up, never reset by the library;
** set by split_tokens, read_parameter_file and the caller. */
extern char *token_cursor;

/* Move token_cursor over spaces and tabs.  Returns the character now under
** it, 0 to 255, never a blank. */
std::int32_t cursor_skip_blanks();

/* Move token_cursor to the first blank or zero byte at or after it.
** Returns the character there: 0x20, 0x09 or 0. */
std::int32_t cursor_skip_token();

/* Skip blanks, then return 1 when the useful text of the line has ended
** at token_cursor (a zero byte, ';' or "//"), else 0.  The byte after the
** cursor is read only when the one under it is not zero. */
std::int32_t cursor_at_line_end();

/*
** Skip blanks and cut out the quoted field that must begin there: the
** closing quote is overwritten by a zero byte and token_cursor is left on
** the field's first character (on that zero for an empty field); it is not
** moved past the field.  Returns the field, or null after a message on
** standard error:
**  - no double quote after the blanks: "Данная строка должна начинаться с
**    кавычки" with the text from the cursor, which stays there;
**  - no closing quote before the zero byte: "Непарные кавычки" with the
**    text from the opening quote, on which the cursor is left; the text is
**    unchanged.
*/
char *cut_quoted_field();

/* As cut_quoted_field, but the text is not changed: returns the number of
** characters between the quotes (0 or more), or -1 after the same
** messages, with token_cursor left as cut_quoted_field leaves it. */
std::int32_t quoted_field_length();

/*
** Split the zero-terminated `text` into blank-separated tokens in place,
** storing a pointer to each in `tokens` (no null after the last).  At most
** limit - 1 tokens are stored, where the limit is max_count, or 256 when
** max_count is 0: 255 for 0, one for 2, none for 1 or a negative count;
** `tokens` must have room for that many.  The first blank after each
** stored token becomes a zero byte; the others keep their values.  Only
** the start of the text is tested for a comment: a text that is blank or
** a comment from its start gives 0, and a ';' or "//" further on is (part
** of) a token.
**
** Returns the number of tokens stored; 0, with token_cursor untouched, when
** `text` or `tokens` is null or `text` is empty.  Otherwise token_cursor
** ends on the text's terminating zero when every token was stored, and on
** the first token not stored when the limit stopped the split (that token
** and the rest of the text are not cut).
*/
std::int32_t split_tokens(char *text, std::int32_t max_count, char **tokens);

/* ---- Parameter files -------------------------------------------------- */

/*
** A parameter file holds lines of the form name = value, ended by CR LF.
** A line of blanks, or one whose first character after blanks is ';' or
** "//", is passed over.  Any other line must begin, after blanks, with the
** name of a setting in any letter case (compared as begins_with_nocase
** does, the first entry in table order that matches winning); whatever
** stands between the name and the line's first '=' is passed over.  After
** the '=' and any blanks comes the value: for a numeric setting a number
** token (see parse_number_token), for a string setting a double quote, at
** most max_length characters that are not double quotes, and a closing
** double quote.  Whatever follows the value on the line is ignored.  A line
** ended by a bare LF loses its last character.
*/

/* One setting of a parameter table.  A table is an array of entries ended
** by one whose name is null (its other fields are not read). */
struct parameter_entry {
    /* The setting's name: not empty (an empty name never matches) and
    ** without blanks. */
    const char *name;
    /* Where the value goes: a std::int32_t for a numeric setting, a buffer
    ** of at least max_length bytes for a string setting. */
    void *target;
    /* 0 for a numeric setting; the longest text accepted for a string
    ** setting (a negative value accepts only the empty text). */
    std::int32_t max_length;
};

/*
** Fill the settings of `table` from the parameter file `file_name`.  Values
** are stored line by line as the file is read, a later line for a setting
** overwriting an earlier one.  A string value's characters are copied to
** its target without a terminating zero: the bytes after them keep what
** they held.  A numeric value that does not begin with a digit stores 0.
**
** Returns 1 when every line was taken; 0 after one message on standard
** error:
**  - the file cannot be loaded: the message of load_whole_file;
**  - a line names no setting of the table: "Неверное имя в файле
**    параметров" with the file name and the line from its first character
**    that is not a blank;
**  - a string value lacks its opening quote (also for a line with no '='):
**    "Требуются кавычки в строке файла параметров" with the file name and
**    the value;
**  - a string value has no closing quote within max_length characters:
**    the same message with the text after the opening quote.
** The values of the lines before a rejected line stay stored; the lines
** after it are not read.
**
** The file is loaded with load_whole_file under a slack count of at least
** 1 (a slack count of 0 is raised to 1 for the load and put back) and its
** block is freed on every path.  Afterwards loaded_size is 0 after a
** complete read and otherwise the number of bytes after the rejected line;
** token_cursor is null after a complete read and otherwise points into
** the freed block.
*/
std::int32_t read_parameter_file(const char *file_name, const parameter_entry *table);

/*
** The value of the number token at the start of the zero-terminated
** `text`: a run that begins with a decimal digit and ends before the next
** space, tab or zero byte.  A token whose last character is 'h' or 'H' is
** read in hexadecimal (digits of either case, a "0x" or "0X" after a
** leading 0 passed over), any other in decimal; the reading stops at the
** first character that is not a digit of the base.  Of a value too large
** for 32 bits the low 32 bits are kept, as a two's complement value:
** 4294967295 and 0FFFFFFFFh give -1.
**
** Returns that value, or 0 when `text` does not begin with '0' to '9'.
*/
std::int32_t parse_number_token(const char *text);

/*
** 1 when the zero-terminated `text` begins with `prefix`, the bytes
** compared with bit 5 (0x20) cleared in both, else 0; 0 also when either is
** empty.  Clearing the bit matches Latin letters and the code page 1251
** letters А-Я and а-я regardless of case (not Ё and ё); it also makes a
** blank in `prefix` match the zero byte that ends `text`.  The comparison
** stops there: a prefix that goes on after such a blank gives 0, and no
** byte past the end of `text` is read.
*/
std::int32_t begins_with_nocase(const char *text, const char *prefix);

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
**
** On Windows the key is read from the console, not from standard input,
** with the runtime's _getch: no echo, Ctrl+C reads as 3, and an extended
** key comes as 0 and the same scan codes as above, whether the console
** gave it with the prefix 0 or 0xE0 (the cursor block).  A typed character
** of code 0xE0 reads as that prefix too.  Without a console the result is
** -1.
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
