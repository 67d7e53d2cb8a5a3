/*
** The parameter-file reader.
**
** The file is loaded whole, cut into lines with cut_line by the
** process-wide loaded size, and each line scanned with the token cursor.
** The first line that cannot be taken ends the read with a message; the
** values of the lines before it stay stored.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messages.h"
#include "dravik/textlib.h"
#include "wholefile.h"

namespace {

/*
** Take the line at token_cursor (not blank, not a comment) into the
** setting of `table` that it names.  Returns 1 when it was taken, 0 after
** a message naming `file_name`.
*/
std::int32_t take_setting(const char *file_name, const parameter_entry *table)
{
    const parameter_entry *entry = table;
    while (entry->name != nullptr && begins_with_nocase(token_cursor, entry->name) == 0)
        ++entry;
    if (entry->name == nullptr) {
        std::fprintf(stderr, msg_bad_parameter_name, file_name, token_cursor);
        return 0;
    }
    char *equals = std::strchr(token_cursor, '=');
    token_cursor = equals != nullptr ? equals + 1 : token_cursor + std::strlen(token_cursor);
    cursor_skip_blanks();

    if (entry->max_length == 0) {
        *static_cast<std::int32_t *>(entry->target) = parse_number_token(token_cursor);
        return 1;
    }
    if (*token_cursor != '"') {
        std::fprintf(stderr, msg_parameter_quotes, file_name, token_cursor);
        return 0;
    }
    ++token_cursor;
    std::int32_t count = 0;
    while (count < entry->max_length && token_cursor[count] != '\0' && token_cursor[count] != '"')
        ++count;
    if (token_cursor[count] != '"') {
        std::fprintf(stderr, msg_parameter_quotes, file_name, token_cursor);
        return 0;
    }
    std::memcpy(entry->target, token_cursor, static_cast<std::size_t>(count));
    return 1;
}

/* Value of `c` as a digit of `base` (10 or 16), or -1. */
int digit_value(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t read_parameter_file(const char *file_name, const parameter_entry *table)
{
    std::uint32_t saved_slack = slack_count;
    if (slack_count == 0)
        slack_count = 1;
    char *block = load_whole_file(file_name);
    slack_count = saved_slack;
    if (block == nullptr)
        return 0;

    char *walk = block;
    std::int32_t taken = 1;
    while ((token_cursor = cut_line(&walk, &loaded_size)) != nullptr) {
        if (cursor_at_line_end() != 0)
            continue;
        taken = take_setting(file_name, table);
        if (taken == 0)
            break;
    }
    std::free(block);
    return taken;
}

/*
** The digits are accumulated by hand, modulo 2 to the 32nd: the formatted
** scan that reads "%ld" or "%lX" leaves a value that overflows its type
** undefined, and a 32-bit value is what is stored.
*/
std::int32_t parse_number_token(const char *text)
{
    if (text[0] < '0' || text[0] > '9')
        return 0;
    const char *end = text + 1;
    while (*end != '\0' && *end != ' ' && *end != '\t')
        ++end;
    unsigned base = end[-1] == 'h' || end[-1] == 'H' ? 16 : 10;
    const char *p = text;
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    std::uint32_t value = 0;
    for (int digit = digit_value(*p, base); digit >= 0; digit = digit_value(*++p, base))
        value = value * base + static_cast<std::uint32_t>(digit);
    return value <= INT32_MAX ? static_cast<std::int32_t>(value) : -static_cast<std::int32_t>(~value) - 1;
}

std::int32_t begins_with_nocase(const char *text, const char *prefix)
{
    if (*text == '\0' || *prefix == '\0')
        return 0;
    for (; *prefix != '\0'; ++text, ++prefix) {
        if ((static_cast<unsigned char>(*prefix) & 0xDF) != (static_cast<unsigned char>(*text) & 0xDF))
            return 0;
        if (*text == '\0')
            return prefix[1] == '\0' ? 1 : 0;
    }
    return 1;
}
