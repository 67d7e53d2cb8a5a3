/*
** Number, string and buffer routines: the edge cases of each, over
** buffers allocated at exactly the size that the routine may touch, so
** that the sanitizer build catches any read or write beyond it.
*/
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include <dravik/textlib.h>

using namespace std::string_literals;

namespace {

/* `bytes` in a block of exactly their size (with `zero`, one terminating
** zero byte more), which ends at a page that may not be touched. */
test::exact_block exact(const std::string &bytes, bool zero = true)
{
    // With `zero` false the block ends at the last byte given, which suits routines that take a
    // length or a count and must not look for a terminator.
    return test::exact_block(bytes, bytes.size() + (zero ? 1 : 0));
}

// `text` is a std::string so that a case can hold a zero byte inside it.
struct value_case {
    std::string text;
    std::int32_t value;
};

// Reading stops at the first byte that is not a digit, and blanks and signs count as such, so "
// 12" and "-12" give 0. '/' and ':' are the neighbours of '0' and '9' in ASCII. Too many digits
// wrap modulo 2^32: 4294967303 is 2^32 + 7 and gives 7, and 2147483648 becomes INT32_MIN.
TEST(decimal_value, digits_at_the_start)
{
    const value_case cases[] = {
        {"", 0},
        {"0", 0},
        {"7", 7},
        {"123abc", 123},
        {"007", 7},
        {" 12", 0},
        {"\t12", 0},
        {"+12", 0},
        {"-12", 0},
        {"12 34", 12},
        {"9/", 9},
        {"9:", 9},
        {"5\xB5", 5},
        {"1\0" "2"s, 1},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MIN},
        {"4294967295", -1},
        {"4294967296", 0},
        {"4294967303", 7},
        {"99999999999", 1215752191},
        {"0000000000000000000042", 42},
    };
    for (const value_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        // The temporary block lives until the end of the full expression, so the pointer stays
        // valid throughout the call.
        EXPECT_EQ(decimal_value(exact(c.text).data()), c.value);
    }
}

struct field_case {
    std::int32_t value;
    const char *field;
};

// The field is five characters and a zero. Larger numbers keep their last five digits, zeros
// included: 100000 gives "00000" and 123456 gives "23456". Negative values show as 0.
TEST(number_to_field5, right_aligned_in_six_bytes)
{
    const field_case cases[] = {
        {0, "    0"},      {7, "    7"},      {42, "   42"},      {999, "  999"},       {1000, " 1000"},
        {12345, "12345"},  {99999, "99999"},  {100000, "00000"}, {123456, "23456"}, {INT32_MAX, "83647"},
        {-1, "    0"},     {-42, "    0"},    {INT32_MIN, "    0"},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.value);
        // The six bytes start as 'x', so one that the routine left unwritten would show in the
        // comparison.
        auto field = exact("xxxxxx", false);
        number_to_field5(c.value, field.data());
        // A length of 6 takes in the terminating zero on both sides, which a plain string
        // comparison would not check.
        EXPECT_EQ(std::string(field.data(), 6), std::string(c.field, 6));
    }
}

// `at` is the offset of the dot, or the length of the name where no extension is found, so the
// result then points at the terminating zero.
struct extension_case {
    std::string name;
    std::size_t at;
};

// The first dot among the last four characters counts: "a.b.c" gives 1, not 3, while in
// "name.text" the dot is fifth from the end and the result is 9. Names shorter than four
// characters give their end even with a dot in them, as "a.b" does.
TEST(find_extension, dot_among_the_last_four_characters)
{
    const extension_case cases[] = {
        {"patch.vkp", 5},      {"patch.c", 5},       {"ab.c", 2},         {".vkp", 0},
        {"abc.", 3},           {"a.b", 3},           {"x.", 2},           {".", 1},
        {"", 0},               {"README", 6},        {"dir.d/file", 10},  {"archive.tar.gz", 11},
        {"a.b.c", 1},          {"x..ab", 1},         {"name.text", 9},    {"name.tx", 4},
    };
    for (const extension_case &c : cases) {
        SCOPED_TRACE(c.name);
        auto name = exact(c.name);
        EXPECT_EQ(find_extension(name.data()), name.data() + c.at);
        // The same name through a const pointer selects the const form of the routine, which must
        // find the same place.
        const char *constant = name.data();
        EXPECT_EQ(find_extension(constant), constant + c.at);
    }
}

struct list_case {
    const char *name;
    std::vector<std::uint32_t> entries;
    std::int32_t max;
    std::int32_t length;
};

// Entries are tested as whole 32-bit values: 0x100 has a zero low byte and still counts. With a
// max of 100 over four entries the zero has to stop the search, and with {1, 2, 3} and a max of 3
// the max has to.
TEST(list_length, entries_before_the_first_zero)
{
    const list_case cases[] = {
        {"zero first entry", {0, 1, 2}, 3, 0},
        {"zero in the middle", {1, 2, 3, 0}, 100, 3},
        {"no zero within max", {1, 2, 3}, 3, 3},
        {"max below the zero", {1, 2, 3, 0}, 2, 2},
        {"max of one", {9}, 1, 1},
        {"top bit set", {0x80000000U, 0xFFFFFFFFU, 0}, 5, 2},
        {"only the low byte zero", {0x100, 0x10000, 0}, 5, 2},
    };
    for (const list_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The array has no spare entry, so a read past the last one leaves the allocation.
        std::unique_ptr<std::uint32_t[]> list(new std::uint32_t[c.entries.size()]);
        std::copy(c.entries.begin(), c.entries.end(), list.get());
        EXPECT_EQ(list_length(list.get(), c.max), c.length);
    }
    // With a max of 0 or less the list is not read, so a null pointer is accepted.
    EXPECT_EQ(list_length(nullptr, 0), 0);
    EXPECT_EQ(list_length(nullptr, -1), 0);
    EXPECT_EQ(list_length(nullptr, INT32_MIN), 0);
}

struct prefix_case {
    const char *prefix;
    const char *text;
    int result;
};

// An empty or null string on either side gives 0, even the empty prefix that would match by the
// usual definition. Letter case matters, and bytes above 0x7F are compared as they are.
TEST(is_prefix_of, exact_bytes_from_the_start)
{
    const prefix_case cases[] = {
        {"abc", "abc", 1},      {"ab", "abc", 1},       {"a", "a", 1},         {"abcd", "abc", 0},
        {"Abc", "abc", 0},      {"abc", "ABC", 0},      {"abc", "abd", 0},     {"bc", "abc", 0},
        {"", "abc", 0},         {"abc", "", 0},         {"", "", 0},           {nullptr, "abc", 0},
        {"abc", nullptr, 0},    {nullptr, nullptr, 0},  {"\xC0", "\xC0\xE0", 1}, {"\xE0", "\xC0", 0},
        {"ab ", "ab", 0},       {"ab", "ab ", 1},
    };
    for (const prefix_case &c : cases) {
        SCOPED_TRACE(std::string(c.prefix != nullptr ? c.prefix : "(null)") + " / " +
                     (c.text != nullptr ? c.text : "(null)"));
        // A null in the table stays a null pointer in the call; the other strings are copied to
        // blocks with just their terminator behind them.
        std::unique_ptr<test::exact_block> prefix(c.prefix != nullptr ? new test::exact_block(c.prefix, std::strlen(c.prefix) + 1)
                                                                       : nullptr);
        std::unique_ptr<test::exact_block> text(c.text != nullptr ? new test::exact_block(c.text, std::strlen(c.text) + 1)
                                                                   : nullptr);
        EXPECT_EQ(is_prefix_of(prefix ? prefix->data() : nullptr, text ? text->data() : nullptr), c.result);
    }
}

struct position_case {
    std::string text;
    int c;
    std::int32_t position;
};

// Positions count from 1, which leaves 0 to mean not found. The terminating zero can be searched
// for too, so 0 in "abcabc" gives 7. Just the low byte of `c` matters: -1 finds 0xFF, and 'A' +
// 0x100 finds 'A'.
TEST(char_position, first_place_of_a_byte)
{
    const position_case cases[] = {
        {"abcabc", 'b', 2},  {"abcabc", 'a', 1},   {"abcabc", 'c', 3},       {"abcabc", 'z', 0},
        {"abcabc", 0, 7},    {"", 0, 1},           {"", 'a', 0},             {"x\xFFy", 0xFF, 2},
        {"x\xFFy", -1, 2},   {"xA", 'A' + 0x100, 2}, {"x\xE0", '\xE0', 2},   {"a b", ' ', 2},
    };
    for (const position_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text) + " for " + std::to_string(c.c));
        EXPECT_EQ(char_position(exact(c.text).data(), c.c), c.position);
    }
}

// `start` is the offset of the returned pointer, and `memory` is the whole block afterwards,
// terminator included.
struct trim_case {
    std::string text;
    std::size_t start;
    std::string result;
    std::string memory;
};

// The front is cut by returning a later pointer and the end by one zero after the last character
// kept. "  a b \t" gives offset 2 and a zero over the blank after 'b', while the tab behind it
// stays. A text of blanks alone returns its end and is left unchanged. CR, LF and 0xA0 are not
// blanks here.
TEST(trim_blanks, both_ends_cut_in_place)
{
    const trim_case cases[] = {
        {"  a b \t", 2, "a b", "  a b\0\t\0"s},
        {"\t x\t", 2, "x", "\t x\0\0"s},
        {"abc", 0, "abc", "abc\0"s},
        {"abc  ", 0, "abc", "abc\0 \0"s},
        {"  abc", 2, "abc", "  abc\0"s},
        {"a \t b", 0, "a \t b", "a \t b\0"s},
        {"", 0, "", "\0"s},
        {" ", 1, "", " \0"s},
        {" \t  ", 4, "", " \t  \0"s},
        {"\r a \n", 0, "\r a \n", "\r a \n\0"s},
        {" \xA0 ", 1, "\xA0", " \xA0\0\0"s},
    };
    for (const trim_case &c : cases) {
        SCOPED_TRACE(test::hex(c.text));
        auto text = exact(c.text);
        char *result = trim_blanks(text.data());
        EXPECT_EQ(result, text.data() + c.start);
        EXPECT_EQ(std::string(result), c.result);
        EXPECT_EQ(test::hex(std::string(text.data(), c.text.size() + 1)), test::hex(c.memory));
    }
}

/* A string in read-only memory: an empty text and a text with no blank at
** its end are not written to. */
TEST(trim_blanks, nothing_written_when_nothing_is_cut)
{
    static const char empty[] = "";
    static const char word[] = "  word";
    EXPECT_EQ(trim_blanks(const_cast<char *>(empty)), empty);
    // The pointer is already past the leading blanks and the word has none at its end, so a zero
    // rewritten over the terminator would be the sole write, and it would fault in read-only
    // memory.
    EXPECT_STREQ(trim_blanks(const_cast<char *>(word) + 2), "word");
}

struct compare_case {
    std::string a;
    std::string b;
    std::int32_t length;
    int result;
};

// Bytes are compared as unsigned: 0xFF against 0x01 gives 254, where signed characters would give
// -2. A zero byte does not end the run, so "a\0b" and "a\0c" differ at the third byte.
TEST(compare_byte_runs, difference_of_the_first_unequal_bytes)
{
    /* Each run is allocated at exactly its size: a length beyond the first
    ** unequal pair proves that nothing after it is read. */
    const compare_case cases[] = {
        {"abc", "abc", 3, 0},
        {"abx", "aby", 2, 0},
        {"abx", "aby", 3, -1},
        {"\xFF", "\x01", 1, 254},
        {"\x01", "\xFF", 1, -254},
        {"\xFF", "\0"s, 1, 255},
        {"\0"s, "\xFF", 1, -255},
        {"a\0b"s, "a\0c"s, 3, -1},
        {"ab\x01", "ab\x02", 1000, -1},
        {"\x80", "\x7F", INT32_MAX, 1},
    };
    for (const compare_case &c : cases) {
        SCOPED_TRACE(test::hex(c.a) + " / " + test::hex(c.b) + " over " + std::to_string(c.length));
        auto a = exact(c.a, false);
        auto b = exact(c.b, false);
        EXPECT_EQ(compare_byte_runs(a.data(), b.data(), c.length), c.result);
    }
    // A length of 0 or less compares nothing, so null pointers are accepted and the runs count as
    // equal.
    EXPECT_EQ(compare_byte_runs(nullptr, nullptr, 0), 0);
    EXPECT_EQ(compare_byte_runs(nullptr, nullptr, -5), 0);
}

struct longest_case {
    const char *name;
    std::vector<const char *> strings;
    std::int32_t max;
    std::int32_t longest;
};

// The search ends at a null entry or after `max` entries, whichever comes first. "longest last"
// has no null entry, so its max of 3 is all that keeps the search inside the array.
TEST(longest_string_length, over_the_list_up_to_null_or_max)
{
    /* An unterminated byte after the null entry: a strlen on it would read
    ** past its one-byte block. */
    test::exact_block unterminated = exact("x", false);
    // Cases place this pointer just beyond where the search must stop, so that measuring one
    // string too many is caught.
    const char *beyond = unterminated.data();
    const longest_case cases[] = {
        {"longest in the middle", {"a", "abcd", "ab", nullptr}, 10, 4},
        {"longest last", {"", "a", "abcdef"}, 3, 6},
        {"nothing after the null entry is looked at", {"ab", nullptr, beyond, "abcdefgh"}, 4, 2},
        {"null first entry", {nullptr, beyond}, 2, 0},
        {"max stops before the longest", {"abc", beyond}, 1, 3},
        {"max of 0", {beyond}, 0, 0},
        {"max below 0", {beyond}, -3, 0},
        {"empty strings only", {"", ""}, 2, 0},
    };
    for (const longest_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<const char *[]> list(new const char *[c.strings.size()]);
        std::copy(c.strings.begin(), c.strings.end(), list.get());
        EXPECT_EQ(longest_string_length(list.get(), c.max), c.longest);
    }
    // A null list gives 0 even with a positive max, so the list pointer itself is checked before
    // an entry is read.
    EXPECT_EQ(longest_string_length(nullptr, 5), 0);
}

// Used in both directions: `count` is the number of groups, three bytes each on one side and four
// on the other.
struct widen_case {
    std::string in;
    std::int32_t count;
    std::string out;
};

// The three bytes are reversed and a zero is put behind them: 01 02 03 becomes 03 02 01 00, the
// value 0x010203 stored least significant byte first.
TEST(triples_to_words, most_significant_first_to_least_first)
{
    const widen_case cases[] = {
        {"\x01\x02\x03", 1, "\x03\x02\x01\0"s},
        {"\x01\x02\x03\xAA\xBB\xCC", 2, "\x03\x02\x01\0\xCC\xBB\xAA\0"s},
        {"\0\0\0"s, 1, "\0\0\0\0"s},
        {"\xFF\xFF\xFF", 1, "\xFF\xFF\xFF\0"s},
    };
    for (const widen_case &c : cases) {
        SCOPED_TRACE(test::hex(c.in));
        auto in = exact(c.in, false);
        // The filler 0x55 makes an output byte that was never written stand out, above all the
        // added zero.
        auto out = exact(std::string(c.out.size(), '\x55'), false);
        // The result points just past the last byte written, so two triples give `out` + 8.
        EXPECT_EQ(triples_to_words(out.data(), in.data(), c.count), out.data() + c.out.size());
        EXPECT_EQ(test::hex(std::string(out.data(), c.out.size())), test::hex(c.out));
    }
}

// The first byte of each word, its least significant, is dropped and the other three are copied in
// their order: 11 22 33 44 becomes 22 33 44.
TEST(words_to_triples, upper_three_bytes_least_first)
{
    const widen_case cases[] = {
        {"\x03\x02\x01\0"s, 1, "\x02\x01\0"s},
        {"\x11\x22\x33\x44", 1, "\x22\x33\x44"},
        {"\x11\x22\x33\x44\xA1\xB2\xC3\xD4", 2, "\x22\x33\x44\xB2\xC3\xD4"},
    };
    for (const widen_case &c : cases) {
        SCOPED_TRACE(test::hex(c.in));
        auto in = exact(c.in, false);
        auto out = exact(std::string(c.out.size(), '\x55'), false);
        EXPECT_EQ(words_to_triples(out.data(), in.data(), c.count), out.data() + c.out.size());
        EXPECT_EQ(test::hex(std::string(out.data(), c.out.size())), test::hex(c.out));
    }
}

// Input and output may be the same block when the work goes from front to back: word i is read at
// 4i and written at 3i, so a write does not reach a word still to be read. Three words shrink from
// 12 bytes to 9.
TEST(words_to_triples, in_place)
{
    auto block = exact("\x11\x22\x33\x44\xA1\xB2\xC3\xD4\x01\x02\x03\x04", false);
    EXPECT_EQ(words_to_triples(block.data(), block.data(), 3), block.data() + 9);
    EXPECT_EQ(test::hex(std::string(block.data(), 9)), "22 33 44 B2 C3 D4 02 03 04");
}

// For a count of 0 or less both routines return `out` as it came, and the null input shows that it
// is not read.
TEST(triples_and_words, no_count_touches_nothing)
{
    const std::int32_t counts[] = {0, -1, INT32_MIN};
    char out[4] = {'\x55', '\x55', '\x55', '\x55'};
    for (std::int32_t count : counts) {
        SCOPED_TRACE(count);
        EXPECT_EQ(triples_to_words(out, nullptr, count), out);
        EXPECT_EQ(words_to_triples(out, nullptr, count), out);
        EXPECT_EQ(test::hex(std::string(out, 4)), "55 55 55 55");
    }
}

// Widening 01 02 03 gives 03 02 01 00. Narrowing then drops the first byte, 03, and keeps the
// added zero, so 02 01 00 comes back: one routine does not undo the other.
TEST(triples_and_words, not_inverses)
{
    auto triple = exact("\x01\x02\x03", false);
    auto word = exact("....", false);
    auto back = exact("...", false);
    triples_to_words(word.data(), triple.data(), 1);
    words_to_triples(back.data(), word.data(), 1);
    EXPECT_EQ(test::hex(std::string(back.data(), 3)), "02 01 00");
}

} // namespace
