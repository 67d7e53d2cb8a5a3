/*
** The script maker in process: the exact text of small scripts (the
** header, the locations' digits, the split at the width and at OLD's
** end, the joins, the pragma for erased bytes), the header's form of image
** names, the refusals, a large pair's text handed over in parts, and the
** images read exactly to their ends (blocks that end at a guard page).
*/
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script_diff.h"
#include "support.h"

namespace {

void append(void *context, const char *bytes, std::size_t count)
{
    static_cast<std::string *>(context)->append(bytes, count);
}

std::string made(const std::string &old_bytes, const std::string &new_bytes, const diff_options &options,
                 diff_summary *summary = nullptr)
{
    std::string text;
    diff_image o{"old.bin", reinterpret_cast<const unsigned char *>(old_bytes.data()), old_bytes.size()};
    diff_image n{"new.bin", reinterpret_cast<const unsigned char *>(new_bytes.data()), new_bytes.size()};
    diff_summary s = make_script(o, n, options, append, &text);
    if (summary != nullptr)
        *summary = s;
    return text;
}

diff_options plain(std::size_t width = 16, std::size_t join = 0, int erased = -1, std::uint64_t base = 0)
{
    diff_options o;
    o.width = width;
    o.join = join;
    o.erased = erased;
    o.base = base;
    o.header = false;
    return o;
}

struct text_case {
    const char *name;
    std::string old_bytes;
    std::string new_bytes;
    diff_options options;
    std::string script;
};

TEST(script_diff, exact_scripts)
{
    const std::string zeros(40, '\0');
    std::string at_ends = zeros;
    at_ends[0] = '\x01';
    at_ends[39] = '\x02';
    std::string long_run = zeros;
    for (int i = 3; i < 23; ++i)
        long_run[i] = static_cast<char>(0xA0 + i);
    std::string parted = zeros;
    parted[5] = 'A';
    parted[7] = 'B';
    parted[10] = 'C';
    const text_case cases[] = {
        {"the same", zeros, zeros, plain(), ""},
        {"both ends", zeros, at_ends, plain(), "00000000: 00 01\r\n00000027: 00 02\r\n"},
        {"a run split at the width", zeros, long_run, plain(8),
         "00000003: 0000000000000000 A3A4A5A6A7A8A9AA\r\n"
         "0000000B: 0000000000000000 ABACADAEAFB0B1B2\r\n"
         "00000013: 00000000 B3B4B5B6\r\n"},
        {"runs apart", zeros, parted, plain(), "00000005: 00 41\r\n00000007: 00 42\r\n0000000A: 00 43\r\n"},
        {"joined over one byte", zeros, parted, plain(16, 1), "00000005: 000000 410042\r\n0000000A: 00 43\r\n"},
        {"joined over two", zeros, parted, plain(16, 2), "00000005: 000000000000 410042000043\r\n"},
        {"a join split at the width", zeros, parted, plain(4, 2), "00000005: 00000000 41004200\r\n00000009: 0000 0043\r\n"},
        {"eight digits at most below 2^32", "\x01", "\x02", plain(16, 0, -1, 0xFFFFFFFF), "FFFFFFFF: 01 02\r\n"},
        {"more digits past it", std::string(2, '\0'), std::string("\0\x02", 2), plain(16, 0, -1, 0xFFFFFFFF),
         "100000000: 00 02\r\n"},
        {"the highest address", "\x01", "\x02", plain(16, 0, -1, UINT64_MAX), "FFFFFFFFFFFFFFFF: 01 02\r\n"},
        {"growth over erased FF", "\x01\x02", "\x01\x03\x04\xFF\x05\x06", plain(16, 0, 0xFF),
         "00000001: 02 03\r\n#pragma enable old_equal_ff\r\n00000002: 04\r\n00000004: 0506\r\n"},
        {"a run that crosses OLD's end", "\x01\x02", "\x01\x03\x04", plain(16, 0, 0xFF),
         "00000001: 02 03\r\n#pragma enable old_equal_ff\r\n00000002: 04\r\n"},
        {"growth alone: the first line keeps its old field", "\x01", "\x01\x04\xFF\x05\x06", plain(16, 0, 0xFF),
         "00000001: FF 04\r\n#pragma enable old_equal_ff\r\n00000003: 0506\r\n"},
        {"growth from nothing", "", "\x04\x05", plain(1, 0, 0xFF),
         "00000000: FF 04\r\n#pragma enable old_equal_ff\r\n00000001: 05\r\n"},
        {"growth over another erased value", "\x01", std::string("\x01\x04\x00\x05", 4), plain(16, 0, 0x00),
         "00000001: 00 04\r\n00000003: 00 05\r\n"},
        {"growth with nothing to patch", "\x01", "\x01\xFF\xFF", plain(16, 0, 0xFF), ""},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(made(c.old_bytes, c.new_bytes, c.options), c.script);
    }
}

TEST(script_diff, summary_counts_lines_and_bytes)
{
    std::string parted(40, '\0');
    parted[5] = 'A';
    parted[7] = 'B';
    parted[10] = 'C';
    diff_summary s;
    made(std::string(40, '\0'), parted, plain(16, 1), &s);
    EXPECT_EQ(s.lines, 2u);
    EXPECT_EQ(s.changed, 3u);
    EXPECT_EQ(s.written, 4u);
}

TEST(script_diff, header_names_images_without_a_colon)
{
    diff_options o;
    std::string text;
    const std::string bytes = "\x01";
    diff_image a{"C:\\fw<1>.bin", reinterpret_cast<const unsigned char *>(bytes.data()), 1};
    diff_image b{"new\r\n\xC0.bin", reinterpret_cast<const unsigned char *>(bytes.data()), 1};
    make_script(a, b, o, append, &text);
    EXPECT_EQ(text, "; made by dravik-diff from C<3A>\\fw<3C>1>.bin (1 byte) to new<0D><0A><C0>.bin (1 byte)\r\n");
    o.base = 0x129000;
    o.erased = 0xFF;
    text.clear();
    diff_image c{"c", reinterpret_cast<const unsigned char *>(bytes.data()), 0};
    make_script(c, b, o, append, &text);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "; made by dravik-diff from c (0 bytes) to new<0D><0A><C0>.bin (1 byte), first byte at 0x129000, the "
              "old image's missing bytes taken as FF\r\n");
    EXPECT_EQ(header_name("a:b"), "a<3A>b");
}

TEST(script_diff, refusals)
{
    diff_options o;
    EXPECT_EQ(refusal(10, 10, o), diff_refusal::none);
    EXPECT_EQ(refusal(10, 9, o), diff_refusal::shorter);
    EXPECT_EQ(refusal(10, 11, o), diff_refusal::longer);
    o.erased = 0xFF;
    EXPECT_EQ(refusal(10, 11, o), diff_refusal::none);
    EXPECT_EQ(refusal(10, 9, o), diff_refusal::shorter);
    o.base = UINT64_MAX - 9;
    EXPECT_EQ(refusal(10, 10, o), diff_refusal::none);
    EXPECT_EQ(refusal(10, 11, o), diff_refusal::past_the_top);
    o.base = UINT64_MAX;
    EXPECT_EQ(refusal(0, 0, o), diff_refusal::none);
    EXPECT_EQ(refusal(1, 1, o), diff_refusal::none);
}

/* A text made in parts comes as parts of at most diff_part bytes, and
** whole: every byte of a 1 MiB pair changed makes a script of megabytes,
** and one line of a width past the part is split across parts. */
struct parts {
    std::string text;
    std::size_t largest = 0;
    std::size_t count = 0;
};

void take_part(void *context, const char *bytes, std::size_t count)
{
    auto *p = static_cast<parts *>(context);
    p->text.append(bytes, count);
    p->largest = count > p->largest ? count : p->largest;
    p->count++;
}

TEST(script_diff, large_text_comes_in_parts)
{
    const std::size_t size = std::size_t{1} << 20;
    std::string o(size, '\x11');
    std::string n(size, '\x22');
    for (std::size_t width : {std::size_t{16}, std::size_t{65536}}) {
        SCOPED_TRACE(width);
        parts p;
        diff_options options = plain(width);
        diff_image a{"a", reinterpret_cast<const unsigned char *>(o.data()), size};
        diff_image b{"b", reinterpret_cast<const unsigned char *>(n.data()), size};
        diff_summary s = make_script(a, b, options, take_part, &p);
        EXPECT_EQ(s.lines, size / width);
        EXPECT_LE(p.largest, diff_part);
        EXPECT_GT(p.count, 1u);
        std::string first = "00000000: " + std::string(2 * width, '1') + " " + std::string(2 * width, '2') + "\r\n";
        EXPECT_EQ(p.text.substr(0, first.size()), first);
        EXPECT_EQ(p.text.size(), s.lines * (first.size()));
    }
}

/* The images are read to their last byte and no further: each ends where
** a page that may not be touched begins. */
TEST(script_diff, reads_images_to_their_ends_only)
{
    for (std::size_t size : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{257}, std::size_t{4099}}) {
        SCOPED_TRACE(size);
        std::string o(size, '\x5A');
        std::string n = o;
        n[size - 1] = '\x5B';
        test::exact_block a(o, size);
        test::exact_block b(n, size);
        std::string text;
        diff_image x{"a", reinterpret_cast<const unsigned char *>(a.data()), size};
        diff_image y{"b", reinterpret_cast<const unsigned char *>(b.data()), size};
        make_script(x, y, plain(), append, &text);
        char location[16];
        std::snprintf(location, sizeof location, "%08llX", static_cast<unsigned long long>(size) - 1);
        EXPECT_EQ(text, std::string(location) + ": 5A 5B\r\n");
        /* And a NEW longer than OLD, read past OLD's end as erased bytes. */
        test::exact_block c(n + "\xFF\x01", size + 2);
        diff_image z{"c", reinterpret_cast<const unsigned char *>(c.data()), size + 2};
        text.clear();
        make_script(x, z, plain(16, 0, 0xFF), append, &text);
        std::snprintf(location, sizeof location, "%08llX", static_cast<unsigned long long>(size) + 1);
        EXPECT_NE(text.find(std::string(location) + ": 01\r\n"), std::string::npos) << text;
    }
}

} // namespace
