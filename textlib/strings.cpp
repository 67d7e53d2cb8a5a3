/*
** Number, string and buffer routines, and key input.
**
** The string and buffer routines are single passes over memory that the
** caller owns; the standard library's string search does the searching.
**
** Key input reads standard input one byte at a time.  From a terminal it
** works in raw mode and turns the escape sequences of keys that have no
** single-byte code back into the two codes a PC keyboard gives for them:
** 0 and the key's scan code.  The console read below hands out one code
** per call and keeps the scan code of such a key for the next call; the
** bytes of a sequence that breaks off wait in a short queue to be read
** again as keys of their own.
*/
#include "textlib.h"

#include <cstring>

std::int32_t decimal_value(const char *text)
{
    std::uint32_t value = 0;
    for (auto *p = reinterpret_cast<const unsigned char *>(text); *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return static_cast<std::int32_t>(value);
}

void number_to_field5(std::int32_t value, char *field)
{
    std::memcpy(field, "    0", 6);
    for (char *at = field + 5; value > 0 && at > field; value /= 10)
        *--at = static_cast<char>('0' + value % 10);
}

const char *find_extension(const char *name)
{
    std::size_t n = std::strlen(name);
    const char *end = name + n;
    if (n < 4)
        return end;
    const void *dot = std::memchr(end - 4, '.', 4);
    return dot != nullptr ? static_cast<const char *>(dot) : end;
}

char *find_extension(char *name)
{
    return const_cast<char *>(find_extension(static_cast<const char *>(name)));
}

std::int32_t list_length(const std::uint32_t *list, std::int32_t max)
{
    std::int32_t count = 0;
    while (count < max && list[count] != 0)
        ++count;
    return count;
}

int is_prefix_of(const char *prefix, const char *text)
{
    if (prefix == nullptr || *prefix == '\0' || text == nullptr || *text == '\0')
        return 0;
    return std::strncmp(prefix, text, std::strlen(prefix)) == 0 ? 1 : 0;
}

std::int32_t char_position(const char *text, int c)
{
    const char *found = std::strchr(text, static_cast<unsigned char>(c));
    return found != nullptr ? static_cast<std::int32_t>(found - text + 1) : 0;
}

char *trim_blanks(char *text)
{
    if (*text == '\0')
        return text;
    while (*text == ' ' || *text == '\t')
        ++text;
    char *zero = text + std::strlen(text);
    char *end = zero;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (end != zero)
        *end = '\0';
    return text;
}

int compare_byte_runs(const void *a, const void *b, std::int32_t length)
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (std::int32_t i = 0; i < length; ++i)
        if (x[i] != y[i])
            return x[i] - y[i];
    return 0;
}

std::int32_t longest_string_length(const char *const *list, std::int32_t max)
{
    if (list == nullptr)
        return 0;
    std::size_t longest = 0;
    for (std::int32_t i = 0; i < max && list[i] != nullptr; ++i) {
        std::size_t length = std::strlen(list[i]);
        if (length > longest)
            longest = length;
    }
    return static_cast<std::int32_t>(longest);
}

char *triples_to_words(char *out, const char *in, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = 0;
    }
    return out;
}

char *words_to_triples(char *out, const char *in, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i, in += 4, out += 3) {
        char b1 = in[1];
        char b2 = in[2];
        char b3 = in[3];
        out[0] = b1;
        out[1] = b2;
        out[2] = b3;
    }
    return out;
}
