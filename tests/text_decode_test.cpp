/*
** A script's text decoded for a terminal: every byte of code page 1251,
** UTF-8 sequences valid and not (overlong forms, surrogates, past
** U+10FFFF, cut short at the end of the buffer), the columns characters
** take, and lines shown with the bytes that are not text as <XX>.  Each
** buffer is a heap block of exactly its bytes, so that a read past it
** fails under AddressSanitizer.
*/
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include "text_decode.h"

namespace {

/* `bytes` in a block of their size alone. */
std::unique_ptr<char[]> exact(const std::string &bytes)
{
    std::unique_ptr<char[]> block(new char[bytes.size()]);
    bytes.copy(block.get(), bytes.size());
    return block;
}

std::string shown(const std::string &bytes, text_encoding encoding)
{
    std::unique_ptr<char[]> block = exact(bytes);
    return shown_text(block.get(), bytes.size(), encoding);
}

TEST(text_decode, every_byte_of_code_page_1251)
{
    /* As the code page's chart has them; 0x98 has no character. */
    const char *const upper[128] = {
        "Ђ", "Ѓ", "‚", "ѓ", "„", "…", "†", "‡", /* 80 */
        "€", "‰", "Љ", "‹", "Њ", "Ќ", "Ћ", "Џ", /* 88 */
        "ђ", "‘", "’", "“", "”", "•", "–", "—", /* 90 */
        "<98>", "™", "љ", "›", "њ", "ќ", "ћ", "џ", /* 98 */
        "\xC2\xA0", "Ў", "ў", "Ј", "¤", "Ґ", "¦", "§", /* A0: no-break space */
        "Ё", "©", "Є", "«", "¬", "\xC2\xAD", "®", "Ї", /* A8: soft hyphen */
        "°", "±", "І", "і", "ґ", "µ", "¶", "·", /* B0 */
        "ё", "№", "є", "»", "ј", "Ѕ", "ѕ", "ї", /* B8 */
        "А", "Б", "В", "Г", "Д", "Е", "Ж", "З", /* C0 */
        "И", "Й", "К", "Л", "М", "Н", "О", "П", /* C8 */
        "Р", "С", "Т", "У", "Ф", "Х", "Ц", "Ч", /* D0 */
        "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я", /* D8 */
        "а", "б", "в", "г", "д", "е", "ж", "з", /* E0 */
        "и", "й", "к", "л", "м", "н", "о", "п", /* E8 */
        "р", "с", "т", "у", "ф", "х", "ц", "ч", /* F0 */
        "ш", "щ", "ъ", "ы", "ь", "э", "ю", "я", /* F8 */
    };
    const char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        std::string expected = byte;
        if (b >= 0x80)
            expected = upper[b - 0x80];
        else if ((b < 0x20 && b != '\t') || b == 0x7F)
            expected = std::string("<") + digits[b >> 4] + digits[b & 15] + ">";
        EXPECT_EQ(shown(byte, text_encoding::cp1251), expected);
        EXPECT_EQ(cp1251_code_point(static_cast<unsigned char>(b)) == 0, b == 0 || b == 0x98);
        if (b < 0x80) {
            EXPECT_EQ(cp1251_code_point(static_cast<unsigned char>(b)), static_cast<char32_t>(b));
        }
    }
}

TEST(text_decode, utf8_sequences_valid_and_not)
{
    const struct {
        const char *what;
        std::string bytes;
        std::size_t length; /* 0: no sequence begins there */
        char32_t code;
    } cases[] = {
        {"ASCII", "A", 1, 'A'},
        {"the zero byte", std::string(1, '\0'), 1, 0},
        {"the least of two bytes", "\xC2\x80", 2, 0x80},
        {"the most of two bytes", "\xDF\xBF", 2, 0x7FF},
        {"the least of three bytes", "\xE0\xA0\x80", 3, 0x800},
        {"below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
        {"above the surrogates", "\xEE\x80\x80", 3, 0xE000},
        {"the most of three bytes", "\xEF\xBF\xBF", 3, 0xFFFF},
        {"the least of four bytes", "\xF0\x90\x80\x80", 4, 0x10000},
        {"the last code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"a sequence and more", "\xD0\x96Z", 2, 0x416},
        {"a continuation byte", "\x80", 0, 0},
        {"the last continuation byte", "\xBF", 0, 0},
        {"an overlong zero", "\xC0\x80", 0, 0},
        {"an overlong two-byte form", "\xC1\xBF", 0, 0},
        {"an overlong three-byte form", "\xE0\x9F\xBF", 0, 0},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", 0, 0},
        {"the first surrogate", "\xED\xA0\x80", 0, 0},
        {"the last surrogate", "\xED\xBF\xBF", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"a lead byte F5", "\xF5\x80\x80\x80", 0, 0},
        {"FE", "\xFE", 0, 0},
        {"FF", "\xFF", 0, 0},
        {"two bytes cut short", "\xC2", 0, 0},
        {"three bytes cut short after one", "\xE2", 0, 0},
        {"three bytes cut short after two", "\xE2\x82", 0, 0},
        {"four bytes cut short after three", "\xF0\x90\x80", 0, 0},
        {"ASCII for a continuation", "\xC2\x41", 0, 0},
        {"a lead byte for a continuation", "\xE2\xC2\xA0", 0, 0},
        {"the last continuation wrong", "\xF0\x90\x80\x28", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<char[]> block = exact(c.bytes);
        char32_t code = 0xFFFFFFFF;
        EXPECT_EQ(utf8_sequence(block.get(), block.get() + c.bytes.size(), &code), c.length);
        if (c.length != 0) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(valid_utf8(block.get(), c.bytes.size()), c.length != 0);
    }
}

TEST(text_decode, utf8_written_reads_back)
{
    const char32_t codes[] = {0, 0x7F, 0x80, 0x416, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
    for (char32_t code : codes) {
        SCOPED_TRACE(static_cast<unsigned long>(code));
        std::string bytes;
        append_utf8(&bytes, code);
        std::unique_ptr<char[]> block = exact(bytes);
        char32_t back = 0xFFFFFFFF;
        EXPECT_EQ(utf8_sequence(block.get(), block.get() + bytes.size(), &back), bytes.size());
        EXPECT_EQ(back, code);
    }
}

TEST(text_decode, terminal_columns)
{
    const struct {
        char32_t code;
        int width;
    } cases[] = {
        {'a', 1},     {0x0416, 1},  {0x00A0, 1},  {0x2116, 1},  {0x4E2D, 2},  {0x3000, 2},  {0x303F, 1},
        {0xAC00, 2},  {0xFF21, 2},  {0xFF61, 1},  {0x1F600, 2}, {0x20000, 2}, {0x0301, 0},  {0x0483, 0},
        {0x200B, 0},  {0xFE0F, 0},  {0x1100, 2},  {0x1160, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<unsigned long>(c.code));
        EXPECT_EQ(display_width(c.code), c.width);
    }
}

TEST(text_decode, lines_shown)
{
    const struct {
        const char *what;
        std::string bytes;
        text_encoding encoding;
        std::string shown;
    } cases[] = {
        {"UTF-8 as it is", "; Привет, 中文", text_encoding::automatic, "; Привет, 中文"},
        {"code page 1251 decoded", "; \xCF\xF0\xE8\xE2\xE5\xF2", text_encoding::automatic, "; Привет"},
        {"one byte that is not UTF-8 makes the line 1251", "Ж\xFF", text_encoding::automatic, "Р–я"},
        {"UTF-8 read as 1251 when told", "Привет", text_encoding::cp1251, "РџСЂРёРІРµС‚"},
        {"1251 read as UTF-8 when told", "\xCF\xF0\xE8", text_encoding::utf8, "<CF><F0><E8>"},
        {"valid UTF-8 among bytes that are not", "\xCFЖ\xE8", text_encoding::utf8, "<CF>Ж<E8>"},
        {"a sequence cut short at the end", "a\xD0", text_encoding::utf8, "a<D0>"},
        {"controls, but the tab", "a\x01\tb\x7F", text_encoding::automatic, "a<01>\tb<7F>"},
        {"the zero byte", std::string("a\0b", 3), text_encoding::automatic, "a<00>b"},
        {"a C1 control in UTF-8", "a\xC2\x85", text_encoding::automatic, "a<C2><85>"},
        {"a byte-order mark", "\xEF\xBB\xBF; x", text_encoding::automatic, "<EF><BB><BF>; x"},
        {"a right-to-left override", "a\xE2\x80\xAE" "b", text_encoding::automatic, "a<E2><80><AE>b"},
        {"a line separator", "a\xE2\x80\xA8", text_encoding::automatic, "a<E2><80><A8>"},
        {"0x98 in 1251", "x\x98y", text_encoding::automatic, "x<98>y"},
        {"ASCII alike in all", "00001000: 0A", text_encoding::cp1251, "00001000: 0A"},
        {"nothing", "", text_encoding::automatic, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.bytes, c.encoding), c.shown);
    }
}

} // namespace
