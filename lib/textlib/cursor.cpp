/*
** The token cursor and quoted fields.
**
** Every routine here works through token_cursor, one process-wide position
** in a zero-terminated line, and none reads past the line's zero byte: a
** second character is looked at only after the first has been found not
** to be zero.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "dravik/textlib.h"

char *token_cursor = nullptr;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/*
** Find the quoted field after the blanks at token_cursor.  Returns its
** closing quote with token_cursor on the field's first character, or null
** after a message with token_cursor on the character that is not a quote,
** or back on the opening quote when the line ends before the closing one.
*/
char *find_closing_quote()
{
    cursor_skip_blanks();
    if (*token_cursor != '"') {
        std::fprintf(stderr, msg_quote_expected, token_cursor);
        return nullptr;
    }
    ++token_cursor;
    char *close = std::strchr(token_cursor, '"');
    if (close == nullptr) {
        --token_cursor;
        std::fprintf(stderr, msg_unpaired_quotes, token_cursor);
    }
    return close;
}

} // namespace

std::int32_t cursor_skip_blanks()
{
    while (is_blank(*token_cursor))
        ++token_cursor;
    return static_cast<unsigned char>(*token_cursor);
}

std::int32_t cursor_skip_token()
{
    while (*token_cursor != '\0' && !is_blank(*token_cursor))
        ++token_cursor;
    return static_cast<unsigned char>(*token_cursor);
}

std::int32_t cursor_at_line_end()
{
    cursor_skip_blanks();
    char c = *token_cursor;
    return c == '\0' || c == ';' || (c == '/' && token_cursor[1] == '/') ? 1 : 0;
}

char *cut_quoted_field()
{
    char *close = find_closing_quote();
    if (close == nullptr)
        return nullptr;
    *close = '\0';
    return token_cursor;
}

std::int32_t quoted_field_length()
{
    char *close = find_closing_quote();
    if (close == nullptr)
        return -1;
    return static_cast<std::int32_t>(close - token_cursor);
}

std::int32_t split_tokens(char *text, std::int32_t max_count, char **tokens)
{
    std::int32_t limit = max_count == 0 ? 256 : max_count;
    if (text == nullptr || *text == '\0' || tokens == nullptr)
        return 0;
    token_cursor = text;
    if (cursor_at_line_end() != 0)
        return 0;
    std::int32_t count = 0;
    while (*token_cursor != '\0' && count + 1 < limit) {
        tokens[count++] = token_cursor;
        if (cursor_skip_token() != 0) {
            *token_cursor++ = '\0';
            cursor_skip_blanks();
        }
    }
    return count;
}
