/*
** The format module's routines, each over a table of cases or every byte
** value: the pragma matcher (texts that match, that differ in case, that
** the end of the text cuts short), the digit table, the decoders of digit
** pairs (one pair, sixteen pairs in 16-byte vectors, and in 32-byte ones
** where the processor has AVX2), the search for a field's digits, the
** location of a line and the overlap sweep.  Every buffer a routine reads
** is allocated at exactly the size that the routine says it reads, so that
** AddressSanitizer catches a read past it.
*/
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hex_decode.h"
#include "line_overlaps.h"
#include "script_format.h"
#include "script_scan.h"

#if defined(__x86_64__)
/* The AVX2 decoder, built in a file of its own with AVX2 (hex_avx2.cpp). */
void decode_pairs16_with_avx2(const unsigned char *at, unsigned char *into);
#endif

namespace {

/* A heap copy of `text` exactly as long as it, with no zero after it. */
std::unique_ptr<unsigned char[]> exact_copy(const std::string &text)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[text.size() == 0 ? 1 : text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

struct pragma_case {
    const char *name;
    std::string text;
    int index;
};

TEST(pragma_at, texts_that_match_differ_or_are_cut_short)
{
    const std::string enable_ff = "#pragma enable old_equal_ff";
    const pragma_case cases[] = {
        {"each text alone", "#pragma disable old_equal_ff", 0},
        {"the second", "#pragma enable old_equal_ff", 1},
        {"the third", "#pragma disable warn_no_old", 2},
        {"the fourth", "#pragma enable warn_no_old", 3},
        {"followed by the line end", "#pragma enable warn_no_old\r\n0010: 00 11\r\n", 3},
        {"followed by anything", "#pragma enable old_equal_ffXYZ", 1},
        {"upper-case word", "#PRAGMA enable old_equal_ff", -1},
        {"upper-case letter", "#pragma enable Old_equal_ff", -1},
        {"a blank more", "#pragma  enable old_equal_ff", -1},
        {"indented", " #pragma enable old_equal_ff", -1},
        {"cut short by a byte", enable_ff.substr(0, enable_ff.size() - 1), -1},
        {"cut short at the hash", "#", -1},
        {"empty", "", -1},
        {"another word", "#pragma enable old_equal_fe", -1},
        {"no hash", "pragma enable old_equal_ff", -1},
    };
    for (const pragma_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<unsigned char[]> text = exact_copy(c.text);
        EXPECT_EQ(pragma_at(text.get(), c.text.size()), c.index);
    }
}

/* A length shorter than the bytes there cuts the text short too. */
TEST(pragma_at, the_length_cuts_the_text)
{
    const std::string text = "#pragma disable warn_no_old";
    std::unique_ptr<unsigned char[]> bytes = exact_copy(text);
    for (std::size_t length = 0; length < text.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(pragma_at(bytes.get(), length), -1);
    }
    EXPECT_EQ(pragma_at(bytes.get(), text.size()), 2);
}

/* The conversion's form: a text that ends with a zero byte. */
TEST(pragma_flag, sets_the_flag_or_leaves_it)
{
    const struct {
        const char *text;
        bool before;
        bool after;
    } cases[] = {
        {"#pragma enable old_equal_ff\r\n", false, true},  {"#pragma disable old_equal_ff\r\n", true, false},
        {"#pragma disable warn_no_old\r\n", false, true},  {"#pragma enable warn_no_old\r\n", true, false},
        {"#pragma enable old_equal", false, false},         {"#pragma enable old_equal", true, true},
        {"#Pragma enable old_equal_ff\r\n", false, false}, {"", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::unique_ptr<unsigned char[]> bytes = exact_copy(text + '\0');
        EXPECT_EQ(pragma_flag(bytes.get(), c.before), c.after);
    }
}

TEST(script_digits, every_byte_value)
{
    const std::string upper = "0123456789ABCDEF";
    const std::string lower = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const auto b = static_cast<unsigned char>(c);
        std::size_t in_upper = upper.find(static_cast<char>(c));
        std::size_t in_lower = lower.find(static_cast<char>(c));
        bool field = c != 0 && in_upper != std::string::npos;
        bool location = field || (c != 0 && in_lower != std::string::npos);
        EXPECT_EQ(script_digits.value[b], field ? in_upper : 0U);
        EXPECT_EQ(script_digits.value[b], hex_nibble(b));
        EXPECT_EQ(script_digits.in_field[b], field);
        EXPECT_EQ(script_digits.any_case[b], !location ? not_digit : field ? in_upper : in_lower);
    }
}

/* One pair at a time: every pair of byte values. */
TEST(pair_value, every_pair_of_byte_values)
{
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const auto a = static_cast<unsigned char>(first);
            const auto b = static_cast<unsigned char>(second);
            ASSERT_EQ(pair_value(a, b), hex_nibble(a) * 16 + hex_nibble(b)) << first << " " << second;
        }
    }
}

/* The expected bytes of the 16 pairs at `at`. */
std::vector<unsigned char> expected_pairs(const unsigned char *at)
{
    std::vector<unsigned char> bytes(16);
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(hex_nibble(at[2 * i]) * 16 + hex_nibble(at[2 * i + 1]));
    return bytes;
}

/* Texts of 32 bytes for the 16-pair decoders: every byte value at every
** place, among digits that change from one text to the next. */
std::vector<std::vector<unsigned char>> pair_texts()
{
    const char digits[] = "0123456789ABCDEF";
    std::vector<std::vector<unsigned char>> texts;
    for (int value = 0; value < 256; ++value) {
        for (std::size_t place = 0; place < 32; ++place) {
            std::vector<unsigned char> text(32);
            for (std::size_t i = 0; i < 32; ++i)
                text[i] = static_cast<unsigned char>(digits[(i * 7 + static_cast<std::size_t>(value)) % 16]);
            text[place] = static_cast<unsigned char>(value);
            texts.push_back(text);
        }
    }
    return texts;
}

TEST(hex_pairs16, every_byte_value_at_every_place)
{
    for (const std::vector<unsigned char> &text : pair_texts()) {
        std::unique_ptr<unsigned char[]> at(new unsigned char[32]);
        std::memcpy(at.get(), text.data(), 32);
        std::unique_ptr<unsigned char[]> into(new unsigned char[16]);
        hex_pairs16_into(at.get(), into.get());
        ASSERT_EQ(std::vector<unsigned char>(into.get(), into.get() + 16), expected_pairs(at.get()));
        hex_bytes16 bytes = hex_pairs16(at.get());
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(bytes[i], into[static_cast<std::size_t>(i)]) << i;
    }
}

#if defined(__x86_64__)
TEST(hex_pairs16_avx2, every_byte_value_at_every_place)
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2"))
        GTEST_SKIP() << "this processor has no AVX2";
    for (const std::vector<unsigned char> &text : pair_texts()) {
        std::unique_ptr<unsigned char[]> at(new unsigned char[32]);
        std::memcpy(at.get(), text.data(), 32);
        std::unique_ptr<unsigned char[]> into(new unsigned char[16]);
        decode_pairs16_with_avx2(at.get(), into.get());
        ASSERT_EQ(std::vector<unsigned char>(into.get(), into.get() + 16), expected_pairs(at.get()));
    }
}
#endif

/* The readers' decoding: 2 * count bytes read, count written. */
TEST(decode_pairs, every_pair_into_exact_buffers)
{
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}, std::size_t{256}}) {
        SCOPED_TRACE(count);
        std::unique_ptr<unsigned char[]> at(new unsigned char[2 * count + 1]);
        std::unique_ptr<unsigned char[]> out(new unsigned char[count + 1]);
        for (int round = 0; round < 256; ++round) {
            for (std::size_t i = 0; i < 2 * count; ++i)
                at[i] = static_cast<unsigned char>(round + 37 * i);
            decode_pairs(at.get(), count, out.get());
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(out[i], pair_value(at[2 * i], at[2 * i + 1]));
        }
    }
}

#if defined(__SSE2__)
TEST(field_digit_mask16, every_byte_value_at_every_place)
{
    for (int value = 0; value < 256; ++value) {
        for (std::size_t place = 0; place < 16; ++place) {
            std::unique_ptr<unsigned char[]> at(new unsigned char[16]);
            for (std::size_t i = 0; i < 16; ++i)
                at[i] = static_cast<unsigned char>(i % 2 == 0 ? 'F' : 'g' + i);
            at[place] = static_cast<unsigned char>(value);
            unsigned expected = 0;
            for (std::size_t i = 0; i < 16; ++i)
                expected |= static_cast<unsigned>(script_digits.in_field[at[i]]) << i;
            ASSERT_EQ(field_digit_mask16(at.get()), expected) << value << " at " << place;
        }
    }
}
#endif

TEST(location_address, the_text_before_the_colon_on_its_line)
{
    const struct {
        const char *text;
        std::size_t colon;
        std::size_t location;
        bool valid;
        std::uint64_t address;
    } cases[] = {
        {"0012A4F0: 00 11", 8, 0, true, 0x12A4F0},
        {"; x\r\n 0x1F : 00 11", 11, 5, true, 0x1F},
        {"; x\n1f: 00", 6, 4, true, 0x1F},
        {"; x\r1F: 00", 6, 4, true, 0x1F},
        {"; see 10: 00", 8, 0, false, 0},
        {"\r\n: 00", 2, 2, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::unique_ptr<unsigned char[]> bytes = exact_copy(text.substr(0, c.colon));
        std::size_t location = 99;
        std::uint64_t address = 0;
        EXPECT_EQ(location_address(reinterpret_cast<const char *>(bytes.get()), c.colon, &location, &address), c.valid);
        EXPECT_EQ(location, c.location);
        if (c.valid) {
            EXPECT_EQ(address, c.address);
        }
    }
}

/* Eight characters before a colon, at the text's start or after a line
** end, with every byte value at each of their places: location_address
** reads them as location_start and parse_address do, eight at a time or
** not, from a buffer that ends at the colon. */
TEST(location_address, eight_characters_as_the_plain_reading_has_them)
{
    for (const std::string &lead : {std::string(), std::string("\n"), std::string("; x\r"), std::string("\r\n")}) {
        for (const char *digits : {"0012A4F0", "fedcba98", "FFFFFFFF", "00000000", "9aF07b1C"}) {
            for (std::size_t place = 0; place < 8; ++place) {
                for (int value = 0; value < 256; ++value) {
                    std::string text = lead + digits;
                    text[lead.size() + place] = static_cast<char>(value);
                    SCOPED_TRACE(digits + (" lead " + std::to_string(lead.size())) + " place " +
                                 std::to_string(place) + " value " + std::to_string(value));
                    std::unique_ptr<unsigned char[]> bytes = exact_copy(text);
                    const char *at = reinterpret_cast<const char *>(bytes.get());
                    const std::size_t want_location = location_start(at, text.size());
                    std::uint64_t want = 0;
                    const bool valid = parse_address(at + want_location, at + text.size(), &want);
                    std::size_t location = 99;
                    std::uint64_t address = 0;
                    ASSERT_EQ(location_address(at, text.size(), &location, &address), valid);
                    ASSERT_EQ(location, want_location);
                    if (valid) {
                        ASSERT_EQ(address, want);
                    }
                }
            }
        }
    }
}

/* The spans, as (first, last) pairs in script order ({1, 0} for a line
** that has none), and what the sweep did: "span<furthest" for each
** meeting, in order, and "restart" where it starts again sorted. */
struct sweep_case {
    const char *name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::vector<std::uint32_t> refused; /* the lines whose meeting returns false */
    std::string met;
};

TEST(sweep_overlaps, meets_each_overlap_with_the_furthest)
{
    const std::uint64_t top = UINT64_MAX;
    const std::pair<std::uint64_t, std::uint64_t> none{1, 0};
    const sweep_case cases[] = {
        {"none", {}, {}, ""},
        {"apart and touching", {{0, 3}, {4, 7}, {10, 10}}, {}, ""},
        {"one overlap", {{0, 3}, {3, 5}}, {}, "1<0 "},
        {"the furthest, not the last", {{0, 9}, {2, 3}, {5, 6}}, {}, "1<0 2<0 "},
        {"a new furthest", {{0, 3}, {2, 8}, {7, 7}}, {}, "1<0 2<1 "},
        {"out of order", {{10, 12}, {0, 3}, {3, 10}}, {}, "restart 2<1 0<2 "},
        {"out of order after a meeting", {{0, 3}, {2, 4}, {1, 1}}, {}, "1<0 restart 2<0 1<0 "},
        {"equal starts keep script order", {{5, 6}, {0, 1}, {5, 5}}, {}, "restart 2<0 "},
        {"out of order behind the furthest", {{0, 9}, {5, 6}, {3, 3}}, {}, "1<0 restart 2<0 1<0 "},
        {"a refused span never becomes the furthest", {{0, 3}, {2, 9}, {5, 5}}, {1}, "1<0 "},
        {"the top of 64 bits", {{top - 1, top}, {top, top}}, {}, "1<0 "},
        {"one byte each, the same", {{7, 7}, {7, 7}, {7, 7}}, {}, "1<0 2<0 "},
        {"lines without spans take no part", {none, {0, 3}, none, {2, 4}, none}, {}, "3<1 "},
        {"out of order, with a line without one", {{5, 6}, none, {0, 5}}, {}, "restart 0<2 "},
        {"only lines without spans", {none, none}, {}, ""},
    };
    for (const sweep_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<patched_span> spans;
        for (std::size_t i = 0; i < c.spans.size(); ++i)
            spans.push_back({c.spans[i].first, c.spans[i].second, static_cast<std::uint32_t>(i)});
        std::string met;
        auto span_of = [&](std::size_t n, patched_span *span) {
            *span = spans[n];
            return c.spans[n] != none;
        };
        auto meet = [&](const patched_span &span, const patched_span &furthest) {
            met += std::to_string(span.line) + "<" + std::to_string(furthest.line) + " ";
            for (std::uint32_t line : c.refused)
                if (line == span.line)
                    return false;
            return true;
        };
        sweep_overlaps(spans.size(), span_of, meet, [&met] { met += "restart "; });
        EXPECT_EQ(met, c.met);
    }
}

} // namespace
