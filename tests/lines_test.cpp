/*
** Line and word splitting: the lines and words cut, the bytes left in the
** text, the positions and counts after each step, and the bounds past the
** text that each routine may reach, proved on buffers of exactly the size
** that the routine needs (the sanitizer build reports any byte beyond).
*/
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fail_alloc.h"
#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* A block of exactly these bytes, ending at a page that may not be
** touched. */
test::exact_block exact(const std::string &bytes) { return test::exact_block(bytes); }

std::string contents(const test::exact_block &buffer) { return buffer.bytes(); }

struct cut_step {
    std::string line;
    std::ptrdiff_t cursor; /* offset from the buffer's start afterwards */
    std::int32_t remaining;
};

struct cut_case {
    const char *name;
    std::string text;  /* the counted bytes */
    std::string after; /* the one byte after them */
    std::vector<cut_step> steps;
    std::string cut; /* the buffer at the end */
};

const cut_case cut_cases[] = {
    {"CR LF, last line unterminated", "ab\r\ncd", "\0"s, {{"ab", 4, 2}, {"cd", 6, 0}}, "ab\0\ncd\0"s},
    {"empty lines", "\r\n\r\nx\r\n", "\0"s, {{"", 2, 5}, {"", 4, 3}, {"x", 7, 0}}, "\0\n\0\nx\0\n\0"s},
    {"bare LF overwrites the last character", "ab\ncd\r\n", "\0"s, {{"a", 3, 4}, {"cd", 7, 0}},
     "a\0\ncd\0\n\0"s},
    {"LF at the start of a line belongs to it", "a\n\nb", "\0"s, {{"", 2, 2}, {"\nb", 4, 0}}, "\0\n\nb\0"s},
    {"the count, not the bytes, ends the data", "abc", "\r", {{"abc", 3, 0}}, "abc\0"s},
    {"the byte after the count need not be zero", "ab", "Q", {{"ab", 2, 0}}, "ab\0"s},
    {"a single byte", "x", "\0"s, {{"x", 1, 0}}, "x\0"s},
    {"a lone LF", "\n", "\0"s, {{"\n", 1, 0}}, "\n\0"s},
};

/* Each buffer holds the counted bytes and exactly one byte more, the most
** that cut_line may read or write. */
TEST(cut_line, cuts_lines_before_their_LF)
{
    for (const cut_case &c : cut_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = exact(c.text + c.after);
        char *cursor = buffer.data();
        auto remaining = static_cast<std::int32_t>(c.text.size());
        for (const cut_step &step : c.steps) {
            SCOPED_TRACE(test::hex(step.line));
            char *line = cut_line(&cursor, &remaining);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line, step.line);
            EXPECT_EQ(cursor - buffer.data(), step.cursor);
            EXPECT_EQ(remaining, step.remaining);
        }
        char *end = cursor;
        EXPECT_EQ(cut_line(&cursor, &remaining), nullptr);
        EXPECT_EQ(cursor, end);
        EXPECT_EQ(remaining, 0);
        EXPECT_EQ(test::hex(contents(buffer)), test::hex(c.cut));
    }
}

TEST(cut_line, no_bytes_left_changes_nothing)
{
    for (std::int32_t count : {0, -1, -100}) {
        SCOPED_TRACE(count);
        test::exact_block buffer = exact("ab\r\n");
        char *cursor = buffer.data();
        std::int32_t remaining = count;
        EXPECT_EQ(cut_line(&cursor, &remaining), nullptr);
        EXPECT_EQ(cursor, buffer.data());
        EXPECT_EQ(remaining, count);
        EXPECT_EQ(contents(buffer), "ab\r\n");
    }
}

struct next_case {
    const char *name;
    std::string buffer; /* the text, its terminator, and any byte after */
    std::vector<std::string> lines;
    std::string cut;
};

const next_case next_cases[] = {
    {"CR LF lines and an empty one", "ab\r\n\r\ncd\0"s, {"ab", "", "cd"}, "ab\0\n\0\ncd\0"s},
    {"bare LF belongs to the line, bare CR takes the next byte", "ab\ncd\rxy\r\n\0"s, {"ab\ncd", "y"},
     "ab\ncd\0xy\0\n\0"s},
    {"a CR takes the last character with it", "a\rb\0"s, {"a"}, "a\0b\0"s},
    {"empty text", "\0"s, {}, "\0"s},
    /* The CR before the terminator moves the cursor one byte past it, onto
    ** the second zero that such a text needs. */
    {"CR before the terminator", "ab\r\0\0"s, {"ab"}, "ab\0\0\0"s},
    {"CR LF before the terminator", "ab\r\n\0"s, {"ab"}, "ab\0\n\0"s},
};

TEST(next_line, cuts_lines_at_CR)
{
    for (const next_case &c : next_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = exact(c.buffer);
        line_cursor = buffer.data();
        for (const std::string &expected : c.lines) {
            char *line = next_line();
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line, expected);
        }
        EXPECT_EQ(next_line(), nullptr);
        EXPECT_EQ(line_cursor, nullptr);
        EXPECT_EQ(next_line(), nullptr);
        EXPECT_EQ(test::hex(contents(buffer)), test::hex(c.cut));
    }
}

TEST(next_line, a_null_cursor_gives_null)
{
    line_cursor = nullptr;
    EXPECT_EQ(next_line(), nullptr);
    EXPECT_EQ(line_cursor, nullptr);
}

struct split_case {
    const char *name;
    std::string text;
    std::vector<std::string> words;
    std::string squeezed; /* the whole buffer afterwards, room included */
};

/* Each buffer holds the text and two bytes of room, "ZZ" before the split. */
const split_case split_cases[] = {
    {"blanks around and between", "  ab  cd  ", {"ab", "cd"}, "\0ab\0cd\0\0  ZZ"s},
    {"no separator: both zeros beyond the text", "ab", {"ab"}, "ab\0\0"s},
    {"tab, CR and LF", "one\ttwo\r\nthree", {"one", "two", "three"}, "one\0two\0three\0\0Z"s},
    {"empty text", "", {}, "\0\0"s},
    {"separators only", " \r\n\t", {}, "\0\0\n\tZZ"s},
    {"a zero byte where a word would begin ends the list", "a \0b c"s, {"a"}, "a\0\0b\0c\0\0"s},
    {"a zero byte after a word stands for its end", "a\0 b c"s, {"a", "b", "c"}, "a\0b\0c\0\0Z"s},
    {"a zero byte first", "\0ab"s, {"ab"}, "\0ab\0\0"s},
    {"letters of 1251 and 866, form feed, vertical tab", "\xC0\xE1\x80\f\v x", {"\xC0\xE1\x80\f\v", "x"},
     "\xC0\xE1\x80\f\v\0x\0\0"s},
};

TEST(split_words, squeezes_separators_and_lists_the_words)
{
    for (const split_case &c : split_cases) {
        SCOPED_TRACE(c.name);
        test::exact_block buffer = exact(c.text + "ZZ");
        char **words = split_words(buffer.data(), static_cast<std::int32_t>(c.text.size()));
        EXPECT_EQ(test::hex(contents(buffer)), test::hex(c.squeezed));
        if (c.words.empty()) {
            EXPECT_EQ(words, nullptr);
            continue;
        }
        ASSERT_NE(words, nullptr);
        ASSERT_EQ(split_word_count(words), static_cast<std::int32_t>(c.words.size()));
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(words[i], c.words[i]);
            EXPECT_GE(words[i], buffer.data());
            EXPECT_LT(words[i], buffer.data() + buffer.size());
        }
        EXPECT_EQ(words[c.words.size()], nullptr);
        std::free(words - 1);
    }
}

TEST(split_words, a_negative_length_counts_as_zero)
{
    test::exact_block buffer = exact("abZZ");
    EXPECT_EQ(split_words(buffer.data(), -4), nullptr);
    EXPECT_EQ(test::hex(contents(buffer)), test::hex("\0\0ZZ"s));
}

/* The memory message goes to standard output; the text stays squeezed. */
TEST(split_words, no_memory_for_the_vector)
{
    test::exact_block buffer = exact(" ab cd\r\nZZ");
    char **words = nullptr;
    test::captured console;
    {
        test::capture capture;
        test::failing_allocation fail(1);
        words = split_words(buffer.data(), 8);
        EXPECT_EQ(fail.allocations(), 1);
        console = capture.finish();
    }
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(console.out, test::no_memory());
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(test::hex(contents(buffer)), test::hex("\0ab\0cd\0\0ZZ"s));
}

} // namespace
