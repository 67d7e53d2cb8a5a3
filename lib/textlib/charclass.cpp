/*
** Character classes and case mapping for code page 1251 text.
**
** The code page keeps the Russian alphabet without Ё in one run, capitals
** at 0xC0-0xDF and small letters 0x20 above them, just as ASCII keeps the
** Latin ones; so one offset maps both alphabets, and the letters that the
** code page scatters over 0x80-0xBF are left alone.
*/
#include "dravik/textlib.h"

namespace {

constexpr unsigned char case_offset = 0x20;

bool is_small(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || c >= 0xE0;
}

bool is_capital(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF);
}

} // namespace

char *upper_case_text(char *text)
{
    for (auto *p = reinterpret_cast<unsigned char *>(text); *p != 0; ++p)
        if (is_small(*p))
            *p = static_cast<unsigned char>(*p - case_offset);
    return text;
}

char *lower_case_text(char *text)
{
    for (auto *p = reinterpret_cast<unsigned char *>(text); *p != 0; ++p)
        if (is_capital(*p))
            *p = static_cast<unsigned char>(*p + case_offset);
    return text;
}

int is_upper_letter(int c)
{
    return is_capital(static_cast<unsigned char>(c)) ? 1 : 0;
}

int is_decimal_digit(int c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte >= '0' && byte <= '9' ? 1 : 0;
}

int is_blank_text(const char *text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return *text == '\0' ? 1 : 0;
}
