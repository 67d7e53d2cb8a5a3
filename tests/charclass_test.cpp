/*
** Character classes and case mapping: every byte value against both
** mappings and the three tests, mixed text, and the promise that a mapping
** stores only the bytes that it changes.
*/
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* `bytes` and a terminating zero in a block of exactly that size, which
** ends at a page that may not be touched. */
test::exact_block exact_string(const std::string &bytes) { return test::exact_block(bytes, bytes.size() + 1); }

std::string mapped(char *(*mapping)(char *), const std::string &bytes)
{
    auto text = exact_string(bytes);
    char *result = mapping(text.data());
    EXPECT_EQ(result, text.data());
    return std::string(text.data(), bytes.size());
}

std::string upper(const std::string &bytes) { return mapped(upper_case_text, bytes); }
std::string lower(const std::string &bytes) { return mapped(lower_case_text, bytes); }

/* What each routine does to a byte of a class.  A byte that no row names
** is no letter, no digit and no blank: it maps to itself and fails every
** test. */
struct byte_class {
    const char *name;
    int first;
    int last;
    int to_upper;
    int to_lower;
    int upper_letter;
    int digit;
    int blank;
};

const byte_class classes[] = {
    {"Latin capital", 0x41, 0x5A, 0, 0x20, 1, 0, 0},
    {"Latin small", 0x61, 0x7A, -0x20, 0, 0, 0, 0},
    {"Cyrillic capital", 0xC0, 0xDF, 0, 0x20, 1, 0, 0},
    {"Cyrillic small", 0xE0, 0xFF, -0x20, 0, 0, 0, 0},
    {"decimal digit", 0x30, 0x39, 0, 0, 0, 1, 0},
    {"space", 0x20, 0x20, 0, 0, 0, 0, 1},
    {"tab", 0x09, 0x09, 0, 0, 0, 0, 1},
};

const byte_class other = {"no letter, digit or blank", 0, 0, 0, 0, 0, 0, 0};

const byte_class &class_of(int byte)
{
    for (const byte_class &row : classes)
        if (byte >= row.first && byte <= row.last)
            return row;
    return other;
}

TEST(character_classes, every_byte_value)
{
    for (int byte = 1; byte <= 0xFF; ++byte) {
        const byte_class &expected = class_of(byte);
        SCOPED_TRACE(test::hex(std::string(1, static_cast<char>(byte))) + " (" + expected.name + ")");
        std::string text(1, static_cast<char>(byte));

        std::string up = upper(text);
        std::string down = lower(text);
        EXPECT_EQ(static_cast<unsigned char>(up[0]), byte + expected.to_upper);
        EXPECT_EQ(static_cast<unsigned char>(down[0]), byte + expected.to_lower);

        /* A plain char holding the byte, and bits above the low eight, do
        ** not change a test's answer. */
        const int forms[] = {byte, static_cast<signed char>(byte), byte + 0x100, byte - 0x200};
        for (int c : forms) {
            EXPECT_EQ(is_upper_letter(c), expected.upper_letter) << "passed as " << c;
            EXPECT_EQ(is_decimal_digit(c), expected.digit) << "passed as " << c;
        }
        EXPECT_EQ(is_blank_text(text.c_str()), expected.blank);

        bool letter = expected.to_upper != 0 || expected.to_lower != 0;
        if (letter) {
            EXPECT_EQ(is_upper_letter(up[0]), 1);
            EXPECT_EQ(is_upper_letter(down[0]), 0);
            EXPECT_EQ(lower(up), down);
            EXPECT_EQ(upper(down), up);
        }
    }
}

TEST(character_classes, empty_text)
{
    EXPECT_EQ(upper(""), "");
    EXPECT_EQ(lower(""), "");
    EXPECT_EQ(is_blank_text(""), 1);
}

struct mapping_case {
    std::string text;
    std::string upper;
    std::string lower;
};

TEST(case_mapping, only_letters_change_in_mixed_text)
{
    const mapping_case cases[] = {
        {test::cp1251("Файл a.VKP создан: 42!"), test::cp1251("ФАЙЛ A.VKP СОЗДАН: 42!"),
         test::cp1251("файл a.vkp создан: 42!")},
        {test::cp1251("Ёлка ёж Ђђ Її Ґґ"), test::cp1251("ЁЛКА ёЖ Ђђ Її Ґґ"), test::cp1251("Ёлка ёж Ђђ Її Ґґ")},
        {test::cp1251("Я я А а"), test::cp1251("Я Я А А"), test::cp1251("я я а а")},
        {"@[`{\xBF\t\r\n\x01\x7F\x80", "@[`{\xBF\t\r\n\x01\x7F\x80", "@[`{\xBF\t\r\n\x01\x7F\x80"},
        {"Zz\xDF\xFF\xC0\xE0", "ZZ\xDF\xDF\xC0\xC0", "zz\xFF\xFF\xE0\xE0"},
    };
    for (const mapping_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        EXPECT_EQ(test::hex(upper(c.text)), test::hex(c.upper));
        EXPECT_EQ(test::hex(lower(c.text)), test::hex(c.lower));
    }
}

TEST(case_mapping, mapping_stops_at_the_first_zero)
{
    char text[] = "ab\0cd";
    upper_case_text(text);
    EXPECT_EQ(std::string(text, sizeof text), "AB\0cd\0"s);
    char capitals[] = "AB\0CD";
    lower_case_text(capitals);
    EXPECT_EQ(std::string(capitals, sizeof capitals), "ab\0CD\0"s);
}

/* A page that faults on any write: text that is already in the target
** case may stand in read-only memory, since a mapping stores only the
** bytes that it changes. */
struct read_only_text : ::testing::Test {
    char *freeze(const std::string &bytes)
    {
        block = std::make_unique<test::exact_block>(bytes, bytes.size() + 1);
        block->make_read_only();
        return block->data();
    }

    std::unique_ptr<test::exact_block> block;
};

TEST_F(read_only_text, upper_case_text_writes_nothing_to_capitals)
{
    std::string text = test::cp1251("ПРИВЕТ, WORLD 123 ё Ё Ђђ");
    char *frozen = freeze(text);
    EXPECT_EQ(upper_case_text(frozen), frozen);
    EXPECT_EQ(std::string(frozen), text);
}

TEST_F(read_only_text, lower_case_text_writes_nothing_to_small_letters)
{
    std::string text = test::cp1251("привет, world 123 Ё ё Ђђ");
    char *frozen = freeze(text);
    EXPECT_EQ(lower_case_text(frozen), frozen);
    EXPECT_EQ(std::string(frozen), text);
}

struct blank_case {
    std::string text;
    int blank;
};

TEST(is_blank_text, strings_of_blanks_and_others)
{
    const blank_case cases[] = {
        {"", 1},        {"\t  ", 1},   {" \t \t", 1}, {"\r", 0},   {"\n", 0},
        {"  \r\n", 0},  {"   x", 0},   {"\t\t.", 0},  {"x  ", 0},  {" \v", 0},
        {" \f", 0},     {" \xA0", 0},
    };
    for (const blank_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        auto text = exact_string(c.text);
        EXPECT_EQ(is_blank_text(text.data()), c.blank);
    }
}

} // namespace
