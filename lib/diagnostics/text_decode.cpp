/*
** A script's text decoded for a UTF-8 terminal (text_decode.h): UTF-8
** read and checked, code page 1251 mapped to Unicode, the characters that
** are shown as bytes instead, and the columns a character takes.
*/
#include "text_decode.h"

#include <algorithm>
#include <iterator>

namespace {

/* Code page 1251 from 0x80 up: the Cyrillic letters of Russian, of the
** other Slavic languages and of Serbian, the typographic signs of code
** page 1252 at most of their places, and the 64 letters А to я at C0 to FF
** in order.  0x98 is unassigned. */
const char16_t cp1251_upper[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, /* 80 */
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, /* 88 */
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, /* 90 */
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, /* 98 */
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, /* A0 */
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, /* A8 */
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, /* B0 */
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, /* B8 */
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, /* C0 */
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, /* C8 */
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, /* D0 */
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, /* D8 */
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, /* E0 */
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, /* E8 */
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, /* F0 */
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, /* F8 */
};

struct code_range {
    char32_t first;
    char32_t last;
};

/* East Asian wide and fullwidth: Hangul Jamo, the CJK blocks, Hangul
** syllables, the compatibility ideographs and forms, the fullwidth forms,
** the emoji's main blocks, and the supplementary ideographic planes. */
const code_range wide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3040, 0xA4CF},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

/* Combining marks (the general blocks and the Cyrillic ones) and the
** zero-width characters and variation selectors. */
const code_range zero_width[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200D},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

/* Shown as their bytes: the controls, the bidirectional controls, which
** would reorder the echoed line, the line and paragraph separators, which
** would break it, and the byte-order mark, which would hide. */
const code_range not_shown[] = {
    {0x0000, 0x0008}, {0x000A, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C}, {0x200E, 0x200F},
    {0x2028, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF},
};

template <std::size_t n> bool in(const code_range (&ranges)[n], char32_t code)
{
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const code_range &r) { return code >= r.first && code <= r.last; });
}

} // namespace

std::size_t utf8_sequence(const char *p, const char *end, char32_t *code)
{
    auto at = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    /* The length a lead byte announces, and the least code point of that
    ** length (less is an overlong form). */
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                                        : 0;
    if (length == 0 || static_cast<std::size_t>(end - p) < length)
        return 0;
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (at(i) & 0x3F);
    }
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

bool valid_utf8(const char *p, std::size_t n)
{
    const char *end = p + n;
    char32_t code = 0;
    while (p < end) {
        std::size_t length = utf8_sequence(p, end, &code);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

char32_t cp1251_code_point(unsigned char c) { return c < 0x80 ? c : cp1251_upper[c - 0x80]; }

void append_utf8(std::string *out, char32_t code)
{
    auto byte = [out](char32_t b) { *out += static_cast<char>(b); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0 | code >> 6);
        byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        byte(0xE0 | code >> 12);
        byte(0x80 | (code >> 6 & 0x3F));
        byte(0x80 | (code & 0x3F));
    } else {
        byte(0xF0 | code >> 18);
        byte(0x80 | (code >> 12 & 0x3F));
        byte(0x80 | (code >> 6 & 0x3F));
        byte(0x80 | (code & 0x3F));
    }
}

int display_width(char32_t code) { return in(wide, code) ? 2 : in(zero_width, code) ? 0 : 1; }

text_encoding resolved_encoding(const char *p, std::size_t n, text_encoding encoding)
{
    if (encoding != text_encoding::automatic)
        return encoding;
    return valid_utf8(p, n) ? text_encoding::utf8 : text_encoding::cp1251;
}

text_unit next_unit(const char *p, const char *end, text_encoding encoding)
{
    char32_t code = 0;
    std::size_t length = 1;
    if (encoding == text_encoding::cp1251)
        code = cp1251_code_point(static_cast<unsigned char>(*p));
    else
        length = utf8_sequence(p, end, &code);
    /* 0x98 in code page 1251, a byte that begins no UTF-8 sequence, and
    ** the zero byte alike read as code point 0, which is not shown. */
    if (length == 0 || in(not_shown, code))
        return {std::max<std::size_t>(length, 1), 0, true};
    return {length, code, false};
}

void append_escaped(std::string *out, unsigned char c)
{
    const char digits[] = "0123456789ABCDEF";
    *out += '<';
    *out += digits[c >> 4];
    *out += digits[c & 15];
    *out += '>';
}

void append_unit(std::string *out, const char *p, const text_unit &u)
{
    if (!u.escaped) {
        append_utf8(out, u.code);
        return;
    }
    for (std::size_t i = 0; i < u.bytes; ++i)
        append_escaped(out, static_cast<unsigned char>(p[i]));
}

std::size_t unit_columns(const text_unit &u)
{
    return u.escaped ? 4 * u.bytes : static_cast<std::size_t>(display_width(u.code));
}

std::string shown_text(const char *p, std::size_t n, text_encoding encoding)
{
    const char *end = p + n;
    encoding = resolved_encoding(p, n, encoding);
    std::string shown;
    shown.reserve(n);
    while (p < end) {
        text_unit u = next_unit(p, end, encoding);
        append_unit(&shown, p, u);
        p += u.bytes;
    }
    return shown;
}
