/*
** Diagnostics in the form compilers use, for the companion tools:
**
**   handset.vkp:3:12: error: 'a' is not an upper-case hexadecimal digit [-Wlower-case-digit]
**   0012A4F0: 0a000000 3C000000
**              ^
**
** or one JSON object a line.  Lines and columns count from 1; a column
** counts bytes, as compilers count them, and the caret stands as many
** terminal columns in as the characters before it take.  A script's
** lines end at an LF, at a CR LF, or at a CR with no LF after it, as an
** editor shows them; the line end belongs to the line it ends.
**
** A script's own bytes need not be UTF-8 (comments are often code page
** 1251), and the tools write UTF-8 alone: a source line is echoed decoded
** (text_decode.h), in UTF-8 where it is valid UTF-8 and else in code page
** 1251 unless the encoding is named, with each byte that is not shown as
** a character (controls but the tab, bytes the encoding does not read) as
** <XX>, its value in hexadecimal, and the caret line follows that.
*/
#ifndef DRAVIK_DIAGNOSTICS_H
#define DRAVIK_DIAGNOSTICS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "text_decode.h"

/* The offsets at which the lines of a text begin: starts[0] is 0, and a
** text that ends with a line end has no empty line after it, unless it is
** empty. */
struct line_index {
    std::vector<std::size_t> starts;
    std::size_t size; /* the text's length */
};

line_index index_lines(const std::string &text);

/* The line starts s with from < s < to of the `size` bytes at `text`,
** added to *starts in order; reads text[from, min(to, size)] at most. */
void line_starts_in(const char *text, std::size_t size, std::size_t from, std::size_t to,
                    std::vector<std::size_t> *starts);

/* The line (from 1) that holds `offset`, and its column (from 1).  An
** offset at or past the text's end (in the zeros after a script) is
** placed on the last line, after its last byte. */
struct source_position {
    std::size_t line;
    std::size_t column;
};
source_position position_of(const line_index &lines, std::size_t offset);

/* Where line `line` (from 1) lies in `text`: [*from, *to), without its
** line end. */
void line_span(const std::string &text, const line_index &lines, std::size_t line, std::size_t *from, std::size_t *to);

/* The bytes of line `line` (from 1) without its line end. */
std::string line_bytes(const std::string &text, const line_index &lines, std::size_t line);

/*
** The lines of a large text without an index of every line: for each
** block of mark_block bytes, the number of line starts up to the block's
** first byte and the start of the line that holds it, so that a position
** is counted from its block's mark, and the text is read no further than
** the line asked about.  It refers to the text, which must stay (and be
** moved with it: see rebind).  The last line asked about is kept, so that
** findings in the order of the text cost a count from the one before;
** a line_marks is therefore asked from one thread at a time.
*/
constexpr std::size_t mark_block = std::size_t{1} << 14;
struct line_marks {
    const char *text = nullptr;
    std::size_t size = 0;
    std::vector<std::size_t> lines_before; /* by block: line starts at offsets in (0, block start] */
    std::vector<std::size_t> line_start;   /* by block: the start of the line that holds the block start */
    mutable std::size_t last_start = 0;    /* the line asked about last, [last_start, last_end) */
    mutable std::size_t last_end = SIZE_MAX;
};

/* The marks of `size` bytes at `text`, made in one pass over them. */
line_marks mark_lines(const char *text, std::size_t size);

/* Marks of `size` bytes at `text` with room for every block, to be made
** a piece at a time by mark_piece. */
line_marks empty_marks(const char *text, std::size_t size);

/* Mark the blocks that start in the piece of the text from starts[0] (a
** line start, line `first_line`) to `to` (the next piece's first line
** start; past the text's end for the last piece), whose line starts are
** all of `starts`, in order. */
void mark_piece(line_marks *marks, std::size_t first_line, const std::vector<std::size_t> &starts, std::size_t to);

/* The same as position_of over index_lines of the text. */
source_position position_of(const line_marks &lines, std::size_t offset);

/* Where the line that holds `offset` (at or past the text's end: the
** last line) lies: [*from, *to) without its line end. */
void line_span_at(const line_marks &lines, std::size_t offset, std::size_t *from, std::size_t *to);

/* How much a finding weighs: an error where the bytes out differ from what
** the line plainly says, a warning where they follow the text but the text
** is very likely a mistake, a note for information. */
enum class severity { error, warning, note };

const char *severity_name(severity level);

/* One edit of a fix-it: the `length` bytes at `offset` of the text
** replaced by `text` (an insertion where `length` is 0).  A fix's edits
** lie in the order of the text and do not overlap. */
struct fix_edit {
    std::size_t offset;
    std::size_t length;
    std::string text;
};

/* Another place that a finding names, such as the other line of an
** overlap, with a few words on what stands there.  A place in another
** file (the other script of a conflict) names that file, and its line and
** column there, since the text that `offset` would count in is not the
** finding's: `offset` is then not used. */
struct related_place {
    std::size_t offset;
    std::string message;
    std::string file {};
    source_position at {};
};

/* One finding at `offset` of a file's text, over `length` bytes of it (at
** least 1; the end column is the column plus the length, on the same
** line).  `check` is the name that -Wno-NAME turns off; empty for
** findings that no option turns off.  `fix` is the mechanical cure, when
** the finding has one: applying its edits gives the text the writer meant;
** `fix_note` says it in a few words ("write the digit in upper case"). */
struct diagnostic {
    std::size_t offset;
    severity level;
    std::string check;
    std::string message;
    bool promoted = false; /* a warning counted as an error (-Werror) */
    std::size_t length = 1;
    std::vector<fix_edit> fix {};
    std::string fix_note {};
    std::vector<related_place> related {};
};

/* What --color asks of a run: colour where colour_wanted finds a terminal
** (auto), always or never. */
enum class colour_choice { automatic, always, never };

/* Make `choice` the run's, for every colour_wanted after it; the driver
** sets it once, before anything is written.  Automatic until then. */
void choose_colour(colour_choice choice);

/* Whether colour may be written to `stream`: always or never when the
** run's choice says so; otherwise when it is a terminal that shows colour
** (on Windows a console that takes escape sequences) and the environment
** has no NO_COLOR (of any value). */
bool colour_wanted(std::FILE *stream);

/* Write `d`, found in `file` whose text is `text`, in the compilers' form
** (the location, the severity, the message, " [-WNAME]" when it has a
** check name, " [-Werror,-WNAME]" when it was promoted, then the source
** line and a caret under the column), with colour when `colour`.  A line
** longer than echo_width bytes is echoed as echo_width bytes of it around
** the column (a few more where it would cut a UTF-8 sequence), with "..."
** for each end left out, so that a finding on a line of megabytes costs
** what one on a short line does; automatic `encoding` is chosen over the
** bytes echoed. */
constexpr std::size_t echo_width = 512;
void print_diagnostic(std::FILE *stream, const std::string &file, const std::string &text, const line_index &lines,
                      const diagnostic &d, bool colour, text_encoding encoding = text_encoding::automatic);

/* print_diagnostic over the marks of a text, which the line is read from
** (`text`, when given, is that same text). */
void print_diagnostic(std::FILE *stream, const std::string &file, const line_marks &lines, const diagnostic &d,
                      bool colour, text_encoding encoding = text_encoding::automatic);
void print_diagnostic(std::FILE *stream, const std::string &file, const std::string &text, const line_marks &lines,
                      const diagnostic &d, bool colour, text_encoding encoding = text_encoding::automatic);

/* print_diagnostic for a finding whose place `at` is known, with the
** `length` bytes of its line without the line end (read no further), for
** a tool that walks a large text in order and keeps no index of all its
** lines.  `d.offset` is not used. */
void print_diagnostic_at(std::FILE *stream, const std::string &file, source_position at, const char *line,
                         std::size_t length, const diagnostic &d, bool colour,
                         text_encoding encoding = text_encoding::automatic);

/* The fix-it of `d`, for the line after its caret line, when it has a
** fix: as compilers show one, the text of each edit at the column where
** it goes ("A" under a lower-case "a"), where every edit lies on the line
** echoed and some text of them shows; else, for a fix that only removes
** bytes, inserts blanks or mends line ends (shown as nothing), the words
** "fix-it: " and its note.  Nothing for a finding without a fix. */
void print_fix_it(std::FILE *stream, const std::string &text, const line_index &lines, const diagnostic &d,
                  bool colour, text_encoding encoding = text_encoding::automatic);
/* print_fix_it over the marks of a text, which the line is read from (the
** string is not read). */
void print_fix_it(std::FILE *stream, const std::string &text, const line_marks &lines, const diagnostic &d,
                  bool colour, text_encoding encoding = text_encoding::automatic);

/* `d` as one line of JSON and a newline:
**   {"file":F,"line":L,"column":C,"end_column":E,"severity":S,"name":N,
**    "message":M,"fix":{"message":NOTE,"edits":[{"line":L,"column":C,
**    "end_line":L2,"end_column":C2,"text":T}]},
**    "related":[{"line":L,"column":C,"message":M}]}
** with "fix" only when the finding has edits and "related" only when it
** names other places; the end column is the column plus the length, and
** an edit's end is exclusive (an insertion's is its start).  A related
** place in another file has "file" first. */
std::string json_diagnostic(const std::string &file, const line_index &lines, const diagnostic &d);
std::string json_diagnostic(const std::string &file, const line_marks &lines, const diagnostic &d);

/* `bytes` as a JSON string, quotes included, so that any file name comes
** through: UTF-8 as it is, the control characters (C0, DEL, C1) and the
** line and paragraph separators escaped as \uXXXX, and each byte XX that
** is not UTF-8 as the lone surrogate \udcXX (U+DC80 to U+DCFF), which
** no UTF-8 text holds, so that a reader gets the bytes back (Python's
** surrogateescape). */
std::string json_string(const std::string &bytes);

/* `bytes` shown for a UTF-8 terminal in ASCII alone, for the words of a
** message: printable ASCII and tabs as they are, every other byte as
** <XX>. */
std::string printable(const std::string &bytes);

#endif
