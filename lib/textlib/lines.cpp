/*
** Line and word splitting.
**
** All three routines cut in place: a line or word becomes a zero-terminated
** string where it stands.  cut_line goes by a count of bytes held by its
** caller and ends lines at the byte before an LF; next_line goes by the
** process-wide line cursor and ends lines at a CR; split_words squeezes
** separator runs to single zeros and makes one allocation for its vector.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "dravik/textlib.h"

char *line_cursor = nullptr;

char *cut_line(char **cursor_ref, std::int32_t *remaining_ref)
{
    if (*remaining_ref <= 0)
        return nullptr;
    char *start = *cursor_ref;
    char *p = start;
    std::int32_t remaining = *remaining_ref;
    while (remaining > 0 && p[1] != '\n') {
        --remaining;
        ++p;
    }
    *p = '\0';
    if (remaining > 0) {
        p += 2;
        remaining -= 2;
    }
    *cursor_ref = p;
    *remaining_ref = remaining;
    return start;
}

char *next_line()
{
    if (line_cursor == nullptr || *line_cursor == '\0') {
        line_cursor = nullptr;
        return nullptr;
    }
    char *start = line_cursor;
    char *p = start;
    while (*p != '\0' && *p != '\r')
        ++p;
    if (*p == '\r') {
        *p = '\0';
        p += 2;
    }
    line_cursor = p;
    return start;
}

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Squeeze `length` bytes of `text` in place; see split_words.  Writes at
** most length + 2 bytes. */
void squeeze(char *text, std::int32_t length)
{
    char *write = text;
    char last = 1;
    for (std::int32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (!is_separator(c))
            last = *write++ = c;
        else if (last != '\0')
            last = *write++ = '\0';
    }
    if (last != '\0')
        *write++ = '\0';
    *write = '\0';
}

/* Walk the words of squeezed text, storing a pointer to each in `words`
** when it is not null.  Returns their number. */
std::int32_t take_words(char *text, char **words)
{
    char *p = *text == '\0' ? text + 1 : text;
    std::int32_t count = 0;
    while (*p != '\0') {
        if (words != nullptr)
            words[count] = p;
        ++count;
        p += std::strlen(p) + 1;
    }
    return count;
}

} // namespace

char **split_words(char *text, std::int32_t length)
{
    squeeze(text, length);
    std::int32_t count = take_words(text, nullptr);
    if (count == 0)
        return nullptr;
    std::size_t slots = static_cast<std::size_t>(count) + 2;
    char **block = static_cast<char **>(std::malloc(slots * sizeof(char *)));
    if (block == nullptr) {
        std::fputs(msg_no_memory, stdout);
        return nullptr;
    }
    block[0] = nullptr;
    std::memcpy(static_cast<void *>(block), &count, sizeof count);
    char **words = block + 1;
    take_words(text, words);
    words[count] = nullptr;
    return words;
}
