/*
** What a comment line may say to dravik-check: that some of its checks
** are not to be reported, on the next patch line or in the whole file.
**
**   ; dravik-check disable=NAME[,NAME...] [free text]
**   ; dravik-check disable-file=NAME[,NAME...] [free text]
**
** The ';' stands in the first column, as a comment's must; blanks may
** follow it and must follow "dravik-check".  The names run, separated by
** commas, to the first blank or the line end; what comes after a blank is
** free text, a reason.  A directive holds no colon, since a comment line
** that a colon search reaches is decoded from its colon: the format reads
** it as any other comment, and dravik's bytes do not change.  Whether a
** line is a comment at all is the scan's to say (a comment step at the
** line's start); this only reads the words of one.
*/
#ifndef DRAVIK_SCRIPT_DIRECTIVE_H
#define DRAVIK_SCRIPT_DIRECTIVE_H

#include <cstddef>
#include <cstdint>
#include <vector>

/* Which lines a directive speaks for; none when the text is not one. */
enum class directive_scope : std::uint8_t { none, next_line, file };

/* One name of a directive: [from, to) in the text, perhaps empty. */
struct directive_name {
    std::size_t from;
    std::size_t to;
};

struct comment_directive {
    directive_scope scope;
    std::vector<directive_name> names;
};

/* The directive that the line text[from, to) (without its line end)
** holds, read as above; scope none when text[from] is not ';' or the
** words are not a directive's.  Reads text[from, to) alone. */
comment_directive read_directive(const char *text, std::size_t from, std::size_t to);

/* The word every directive holds, which a search for directives out of
** place looks for. */
constexpr char directive_word[] = "dravik-check";

#endif
