/*
** The token cursor routines and quoted fields: where the cursor stops,
** what they return, what they cut and what they report.  Every text lies
** in a block of exactly its bytes and its terminating zero, which ends at
** a page that may not be touched, so no build lets one read past that
** zero.
*/
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* A block of exactly `text` and its terminating zero. */
test::exact_block line(const std::string &text) { return test::exact_block(text, text.size() + 1); }

// The comparisons below rely on getting the whole text, zeros inside it included, because a cut
// shows up as a zero byte.
std::string contents(const test::exact_block &buffer) { return buffer.text(); }

// `rest` is the text from the cursor on, after the leading blanks are skipped: "  x" is reported
// as "x".
std::string quote_expected(const std::string &rest)
{
    return test::cp1251("\nДанная строка должна начинаться с кавычки \":\n" + rest + "\n");
}
// Here `rest` still begins with the opening quote, since on this failure the cursor is left on
// that quote and not after it.
std::string unpaired_quotes(const std::string &rest)
{
    return test::cp1251("\nНепарные кавычки \" в строке:\n" + rest + "\n");
}

// `cursor` is an offset from the start of `text`; `result` is a byte value from 0 to 255 for the
// two skipping routines and 0 or 1 for cursor_at_line_end.
struct move_case {
    std::string text;
    std::int32_t result;
    std::ptrdiff_t cursor;
};

// Space and tab are the blanks; CR, LF and vertical tab stop the cursor. The byte E9 must come
// back as 233, not as a negative number, so the routine has to widen it unsigned.
TEST(cursor_skip_blanks, stops_on_the_first_character_that_is_not_a_blank)
{
    const move_case cases[] = {
        {" \t x", 'x', 3}, {"\r", 0x0D, 0},  {"\n x", 0x0A, 0}, {"", 0, 0},
        {"  ", 0, 2},      {"\t\xE9", 0xE9, 1}, {"\v", 0x0B, 0},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        test::exact_block buffer = line(c.text);
        // The cursor is shared by all these routines and must be set anew for each case, because
        // the previous case's block is gone by then.
        token_cursor = buffer.data();
        EXPECT_EQ(cursor_skip_blanks(), c.result);
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
    }
}

// Leading blanks are not skipped: " x" stops at once, at offset 0. CR and LF belong to the token,
// so "a\r\nb c" runs to the blank at offset 4.
TEST(cursor_skip_token, stops_on_the_first_blank_or_the_end)
{
    const move_case cases[] = {
        {"abc def", 0x20, 3}, {"abc", 0, 3}, {"ab\tc", 0x09, 2}, {" x", 0x20, 0},
        {"", 0, 0},           {"a\r\nb c", 0x20, 4}, {"\xFF\xE0", 0, 2},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        test::exact_block buffer = line(c.text);
        token_cursor = buffer.data();
        EXPECT_EQ(cursor_skip_token(), c.result);
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
    }
}

// Blanks are skipped first, and the cursor stays after them whatever the answer. The end of the
// text, a semicolon or two adjacent slashes give 1; "/ /", a single slash and CR give 0.
TEST(cursor_at_line_end, finds_the_end_of_the_useful_text)
{
    const move_case cases[] = {
        {"   ;word", 1, 3}, {"\t//x", 1, 1}, {"", 1, 0},     {"   ", 1, 3},  {"//", 1, 0},
        {"  /x", 0, 2},     {"  / /", 0, 2}, {"x ;word", 0, 0}, {"/", 0, 0},  {"\r\n", 0, 0},
    };
    for (const move_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        test::exact_block buffer = line(c.text);
        token_cursor = buffer.data();
        EXPECT_EQ(cursor_at_line_end(), c.result);
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
        EXPECT_EQ(contents(buffer), c.text);
    }
}

struct quoted_case {
    const char *name;
    std::string text;
    // An empty string is a success, a field of no bytes, and differs from null.
    const char *field;     /* null when the routine fails */
    std::ptrdiff_t cursor; /* afterwards */
    std::string err;
};

// Both the cutting and the measuring routine run through this table, so they must agree on the
// cursor and on the messages.
const quoted_case quoted_cases[] = {
    {"field after a blank", " \"abc\"rest", "abc", 2, ""},
    {"empty field", "\"\"", "", 1, ""},
    {"the first quote after the opening one closes", "\"ab\"cd\"", "ab", 1, ""},
    {"blanks inside the field", "\t\"x y\" z", "x y", 2, ""},
    {"bytes of 1251 inside", "\"\xCF\xF0\xE8\xE2\xE5\xF2\"", "\xCF\xF0\xE8\xE2\xE5\xF2", 1, ""},
    {"no opening quote", "abc \"x\"", nullptr, 0, quote_expected("abc \"x\"")},
    {"no opening quote after blanks", "  x", nullptr, 2, quote_expected("x")},
    {"empty text", "", nullptr, 0, quote_expected("")},
    {"no closing quote", "\"abc", nullptr, 0, unpaired_quotes("\"abc")},
    {"no closing quote after blanks", "  \"abc ", nullptr, 2, unpaired_quotes("\"abc ")},
    {"a quote alone", "\"", nullptr, 0, unpaired_quotes("\"")},
};

TEST(cut_quoted_field, cuts_the_field_at_its_closing_quote)
{
    for (const quoted_case &c : quoted_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = line(c.text);
        token_cursor = buffer.data();
        // The capture spans just the call, so the console text compared below is the routine's
        // own.
        test::capture capture;
        char *field = cut_quoted_field();
        test::captured console = capture.finish();
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.err, c.err);
        // A failed call must leave the text whole. The case ends here because the checks below
        // build strings from both pointers.
        if (c.field == nullptr) {
            EXPECT_EQ(field, nullptr);
            EXPECT_EQ(contents(buffer), c.text);
            continue;
        }
        ASSERT_EQ(field, token_cursor);
        EXPECT_EQ(std::string(field), c.field);
        std::string cut = c.text;
        // The closing quote becomes the terminating zero. For " \"abc\"rest" that is offset 2 + 3
        // = 5, and "rest" stays behind it.
        cut[static_cast<std::size_t>(c.cursor) + std::string(c.field).size()] = '\0';
        EXPECT_EQ(contents(buffer), cut);
    }
}

// Failure is -1, which keeps it apart from the length 0 of an empty field. The cursor still moves
// onto the field, though no byte changes.
TEST(quoted_field_length, measures_the_field_without_cutting)
{
    for (const quoted_case &c : quoted_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = line(c.text);
        token_cursor = buffer.data();
        test::capture capture;
        std::int32_t length = quoted_field_length();
        test::captured console = capture.finish();
        EXPECT_EQ(length, c.field == nullptr ? -1 : static_cast<std::int32_t>(std::string(c.field).size()));
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
        EXPECT_EQ(contents(buffer), c.text);
        EXPECT_EQ(console.err, c.err);
    }
}

/* The cursor is left on the field, not after it: the field is no longer
** quoted there. */
TEST(cut_quoted_field, a_second_call_finds_no_opening_quote)
{
    test::exact_block buffer = line(" \"abc\"rest");
    token_cursor = buffer.data();
    ASSERT_NE(cut_quoted_field(), nullptr);
    test::capture capture;
    EXPECT_EQ(cut_quoted_field(), nullptr);
    // The report ends at "abc": the first call put a zero where the closing quote stood, so "rest"
    // is no longer part of the text.
    EXPECT_EQ(capture.finish().err, quote_expected("abc"));
    EXPECT_EQ(token_cursor - buffer.data(), 2);
}

// `max_count` is one more than the number of tokens that may be stored, and 0 stands for 256.
// `cut` is the whole text afterwards.
struct split_case {
    const char *name;
    std::string text;
    std::int32_t max_count;
    std::vector<std::string> tokens;
    std::ptrdiff_t cursor;
    std::string cut;
};

const std::string copy_line = "  copy\ta.txt  b.txt  ";

// Only the first blank after a stored token is zeroed, but the cursor passes all of them. With
// limit 3, a.txt ends at offset 12, which is cut, and the cursor rests on b.txt at 14.
const split_case split_cases[] = {
    {"every token", copy_line, 0, {"copy", "a.txt", "b.txt"}, 21, "  copy\0a.txt\0 b.txt\0 "s},
    {"limit 2 stores one", copy_line, 2, {"copy"}, 7, "  copy\0a.txt  b.txt  "s},
    {"limit 3 stores two", copy_line, 3, {"copy", "a.txt"}, 14, "  copy\0a.txt\0 b.txt  "s},
    {"limit 1 stores none", copy_line, 1, {}, 2, copy_line},
    {"negative limit stores none", copy_line, -5, {}, 2, copy_line},
    {"a comment further on is a token", "a ; note", 0, {"a", ";", "note"}, 8, "a\0;\0note"s},
    {"blank text", "   ", 0, {}, 3, "   "},
    {"comment from the start", "; x", 0, {}, 0, "; x"},
    {"two slashes from the start", "  // x", 0, {}, 2, "  // x"},
    {"one token, no blank", "word", 0, {"word"}, 4, "word"},
};

TEST(split_tokens, cuts_blank_separated_tokens)
{
    for (const split_case &c : split_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = line(c.text);
        /* Room for exactly the tokens that the limit allows, at least one
        ** slot so that the list is not null. */
        std::int32_t limit = c.max_count == 0 ? 256 : c.max_count;
        std::vector<char *> tokens(static_cast<std::size_t>(std::max(limit - 1, 1)), nullptr);
        std::int32_t count = split_tokens(buffer.data(), c.max_count, tokens.data());
        // A wrong count must end the test here, since the loop below indexes the list by the
        // expected tokens.
        ASSERT_EQ(count, static_cast<std::int32_t>(c.tokens.size()));
        for (std::size_t i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(std::string(tokens[i]), c.tokens[i]);
        // With no token to store, the list is left untouched.
        if (c.tokens.empty()) {
            EXPECT_EQ(tokens[0], nullptr);
        }
        EXPECT_EQ(token_cursor - buffer.data(), c.cursor);
        EXPECT_EQ(test::hex(contents(buffer)), test::hex(c.cut));
    }
}

// Token i stands at offset 2i with its blank at 2i + 1. The last one stored, number 254, is at
// 508, so the blank at 509 is cut, the cursor stops at 510 and the blank at 511 survives.
TEST(split_tokens, stores_at_most_255_by_default)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26) + " "s;
    test::exact_block buffer = line(text);
    std::vector<char *> tokens(255);
    EXPECT_EQ(split_tokens(buffer.data(), 0, tokens.data()), 255);
    EXPECT_EQ(token_cursor - buffer.data(), 510);
    EXPECT_EQ(std::string(tokens[254]), std::string(1, static_cast<char>('a' + 254 % 26)));
    EXPECT_EQ(buffer[509], '\0');
    EXPECT_EQ(buffer[511], ' ');
}

// These calls return before the cursor is set, so it still points into the other block. Text made
// of blanks alone is different: there the cursor moves to its end.
TEST(split_tokens, nothing_to_split_leaves_the_cursor)
{
    test::exact_block elsewhere = line("x");
    test::exact_block empty = line("");
    test::exact_block text = line("a b");
    char *tokens[4] = {};
    struct {
        const char *name;
        char *text;
        char **tokens;
    } cases[] = {
        {"null text", nullptr, tokens},
        {"empty text", empty.data(), tokens},
        {"null token list", text.data(), nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        token_cursor = elsewhere.data();
        EXPECT_EQ(split_tokens(c.text, 0, c.tokens), 0);
        EXPECT_EQ(token_cursor, elsewhere.data());
        // The list is shared by the cases, so a token stored by an earlier one would show here
        // too.
        EXPECT_EQ(tokens[0], nullptr);
    }
    EXPECT_EQ(contents(text), "a b");
}

} // namespace
