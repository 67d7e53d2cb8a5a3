/*
** dravik-patch's library in process: the words of its reports, the
** message of each kind of invalid line, and the application of a script
** every way it can go (into a streamed new image or into the image in
** memory, read beside the application or, when no thread can be had, by
** the application itself), which must come to the same image, verdicts
** and messages; and exports read beside or, with no thread, whole first,
** which must come to the same records and messages; and the size that a
** counting writer gives an export, which its new file's blocks are
** reserved by.  The end-to-end tests cannot make a thread fail to start.
*/
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_export.h"
#include "patch_apply.h"
#include "patch_files.h"
#include "patch_reading.h"
#include "patch_report.h"
#include "patch_run.h"
#include "side_work.h"
#include "support.h"

namespace {

TEST(patch_report, words)
{
    EXPECT_EQ(plural(0, "line"), "0 lines");
    EXPECT_EQ(plural(1, "line"), "1 line");
    EXPECT_EQ(address_text(0x12A4F0), "0x0012A4F0");
    EXPECT_EQ(address_text(0x123456789A), "0x123456789A");
    EXPECT_EQ(range_text(0x1000, 4), "0x00001000..0x00001003");
    EXPECT_EQ(range_text(0x1000, 1), "0x00001000..0x00001000");
    EXPECT_EQ(range_text(UINT64_MAX, 1), "0xFFFFFFFFFFFFFFFF..0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(range_text(UINT64_MAX - 1, 2), "0xFFFFFFFFFFFFFFFE..0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(range_text(UINT64_MAX, 2), "2 bytes from 0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(hex_text(std::string("\x0A\x00\xFF", 3)), "0A00FF");
    EXPECT_EQ(hex_text(std::string(32, '\x11')), std::string(64, '1'));
    EXPECT_EQ(hex_text(std::string(33, '\x11')), std::string(64, '1') + "... (33 bytes)");
}

/* The message of each invalid line of a script placed in an image of 16
** bytes from 0x100 (or exported), in script order. */
std::vector<std::string> invalid_messages(const std::string &text, bool exporting)
{
    script_run s{"s.vkp", text.data(), text.size(), read_patch_lines(text.data(), text.size())};
    report_mode mode{0x100, false, false, exporting};
    std::uint64_t size = exporting ? std::uint64_t{1} << 32 : 16;
    script_places placed = place_lines(s.read, s.text, mode.base, size, false, exporting);
    std::vector<std::string> messages;
    for (const line_exception &e : outcome_of(s.read, placed).exceptions)
        if (e.place.verdict == line_verdict::invalid)
            messages.push_back(invalid_message(s, e, mode, size));
    return messages;
}

TEST(patch_report, invalid_lines)
{
    std::string text = "00000100: 0000 0102\r\n"
                       "  0000010G : 00 01\r\n"
                       "000000FF: 00 01\r\n"
                       "0000010F: 0000 0102\r\n"
                       "00000104: 00 0102\r\n"
                       "00000108: 0000 0102\r\n"
                       "00000109: 0000 0304\r\n";
    std::vector<std::string> expected = {
        "the location '0000010G' is not a hexadecimal address",
        "the address 0x000000FF is below the base 0x00000100",
        "0x0000010F..0x00000110 is outside the image, 0x00000100..0x0000010F",
        "the old field gives 1 byte and the new one 2: a patch line replaces as many bytes as it checks",
        "", /* the line that the next overlaps: the next line's message names it */
        "0x00000109..0x0000010A overlaps line 6, 0x00000108..0x00000109, with other bytes",
    };
    EXPECT_EQ(invalid_messages(text, false), expected);

    std::string past = "1000000FE: 0000 0102\r\n1000000FF: 0000 0102\r\n";
    EXPECT_EQ(invalid_messages(past, true),
              (std::vector<std::string>{"0xFFFFFFFF..0x100000000 reaches past the 32-bit addresses of the export"}));

    std::string empty_image = "00000100: 00 01\r\n";
    script_run s{"s.vkp", empty_image.data(), empty_image.size(),
                 read_patch_lines(empty_image.data(), empty_image.size())};
    report_mode mode{0x100, false, false, false};
    script_places placed = place_lines(s.read, s.text, mode.base, 0, false, false);
    script_outcome outcome = outcome_of(s.read, placed);
    ASSERT_EQ(outcome.exceptions.size(), 1U);
    EXPECT_EQ(invalid_message(s, outcome.exceptions[0], mode, 0),
              "0x00000100..0x00000100 is outside the image, which is empty");
}

/* What one application of a script came to. */
struct applied {
    tally t;
    std::uint64_t changed;
    std::string image;    /* the image written */
    std::string messages; /* the diagnostics */
    bool streamed;        /* the new image was still streamed at the end */
};

/* Apply `text` to `image` with base 0, as a run with one script does
** under --force (the lines that fail are skipped, the others written):
** into a streamed new image when `streamed`, else into the image in
** memory; its lines read beside when `beside`, else by the application,
** as when no thread can be had.  The files are made in `dir`. */
applied apply_one(const test::temp_dir &dir, const std::string &text, const std::string &image, bool streamed,
                  bool beside)
{
    test::write_file(dir.path("img.bin"), image);
    test::write_file(dir.path("s.vkp"), text);
    std::string name = dir.path("img.bin");
    std::string script_name = dir.path("s.vkp");
    std::string out = dir.path("out.bin");
    std::FILE *to = std::fopen(dir.path("err.txt").c_str(), "w+b");
    applied a{};
    file_bytes file{};
    script_run s{};
    std::string why;
    EXPECT_TRUE(load_script(script_name.c_str(), &file, &s, &why)) << why;
    streamed_image stream{};
    if (streamed)
        begin_streamed(out, false, &stream);
    script_reading reading;
    if (beside)
        begin_reading(s, &reading, stream.used);
    file_bytes loaded{};
    EXPECT_TRUE(load_image(name.c_str(), &loaded, &why)) << why;
    if (stream.open)
        reserve_parts(&stream.save, loaded.size);
    if (stream.used)
        begin_output(&stream.output, loaded.data, loaded.size, stream.open ? &stream.save : nullptr, false);
    else
        EXPECT_TRUE(make_writable(&loaded));
    report_mode mode{0, false, true, false};
    a.t = apply_script(to, &s, &reading, mode, &loaded, &stream, &a.changed);
    a.streamed = stream.used;
    bool saved_well = stream.used ? save_streamed(to, out, &stream)
                                  : save_file(out.c_str(), loaded.data, loaded.size, flushed_save).failed ==
                                        save_step::done;
    EXPECT_TRUE(saved_well);
    a.image = test::read_file(out);
    release_file(&loaded);
    release_file(&file);
    std::fflush(to);
    std::rewind(to);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, to)) != 0;)
        a.messages.append(chunk, n);
    std::fclose(to);
    return a;
}

TEST(patch_apply, every_way_comes_to_the_same)
{
    struct script_case {
        const char *name;
        bool streams; /* when it may; else it falls back to the image in memory */
        std::string text;
    } cases[] = {
        {"ascending", true, "00000000: 00 01\r\n00000004: 0000 0A0B\r\n00000010: 00 FF\r\n00000020: 11 22\r\n"},
        {"going back", false, "00000010: 00 01\r\n00000004: 0000 0A0B\r\n00000020: 11 22\r\n00000000: 00 33\r\n"},
        {"not plain (a comment closed before a line)", false,
         "/* a\r\nb */00000000: 00 01\r\n00000004: 0000 0A0B\r\n00000020: 11 22\r\n"},
        {"overlapping", false, "00000004: 0000 0A0B\r\n00000005: 00 0B\r\n00000005: 00 0C\r\n"},
        {"wide lines", true, "00000000: 00000000000000000000000000000000 0102030405060708090A0B0C0D0E0F10\r\n"
                       "00000010: 00000000 FFFFFFFF\r\n"},
    };
    const std::string image(48, '\0');
    for (const script_case &c : cases) {
        SCOPED_TRACE(c.name);
        script_lines quick;
        bool plain = read_lines_quickly(c.text.data(), c.text.size(), &quick);
        EXPECT_EQ(plain, std::string(c.name).compare(0, 9, "not plain") != 0);
        test::temp_dir dir;
        applied reference = apply_one(dir, c.text, image, false, false);
        EXPECT_NE(reference.image, image);
        for (int way = 1; way < 4; ++way) {
            SCOPED_TRACE(way);
            applied a = apply_one(dir, c.text, image, (way & 1) != 0, (way & 2) != 0);
            EXPECT_EQ(a.t.done_now, reference.t.done_now);
            EXPECT_EQ(a.t.already_done, reference.t.already_done);
            EXPECT_EQ(a.t.mismatched, reference.t.mismatched);
            EXPECT_EQ(a.t.invalid, reference.t.invalid);
            EXPECT_EQ(a.changed, reference.changed);
            EXPECT_EQ(a.image, reference.image);
            EXPECT_EQ(a.messages, reference.messages);
            EXPECT_EQ(a.streamed, (way & 1) != 0 && c.streams);
        }
    }
}

/* A whole run in process, its messages to the stream it is given. */
TEST(patch_run, messages_go_to_the_stream_given)
{
    test::temp_dir dir;
    test::write_file(dir.path("img.bin"), std::string(8, '\0'));
    test::write_file(dir.path("s.vkp"), "00000002: 00 01\r\n00000003: 11 22\r\n");
    patch_request request;
    request.dry_run = true;
    request.operands = {dir.path("img.bin"), dir.path("s.vkp")};
    std::FILE *to = std::fopen(dir.path("err.txt").c_str(), "w+b");
    EXPECT_EQ(run_patch(to, request), 1);
    std::fclose(to);
    std::string s = dir.path("s.vkp");
    EXPECT_EQ(test::read_file(dir.path("err.txt")),
              s + ":2:1: error: at 0x00000003 the image holds 00, neither the old bytes 11 nor the new bytes 22\n"
                  "00000003: 11 22\n^\n" +
                  s + ": applied 1, already applied 0, mismatched 1, invalid 0, bytes changed 1\n"
                      "dravik-patch: 1 line failed: nothing written\n");
    EXPECT_EQ(test::read_file(dir.path("img.bin")), std::string(8, '\0'));
}

/* An export's status, messages and output, run in process; with no
** thread the quick reading is done whole before the lines are taken. */
struct exported {
    int status;
    std::string messages;
    std::string output;
};

exported export_one(const test::temp_dir &dir, const std::string &text, bool threads)
{
    test::write_file(dir.path("s.vkp"), text);
    std::remove(dir.path("out").c_str());
    patch_request request;
    request.format = export_format::srec;
    request.output = dir.path("out");
    request.operands = {dir.path("s.vkp")};
    /* LF line ends, which the checks refuse, are what makes a script one
    ** that the quick reading declines. */
    request.checks.off = {"bare-lf"};
    std::FILE *to = std::fopen(dir.path("err.txt").c_str(), "w+b");
    allow_threads(threads);
    int status = run_export(to, request);
    allow_threads(true);
    std::fclose(to);
    return {status, test::read_file(dir.path("err.txt")),
            test::exists(dir.path("out")) ? test::read_file(dir.path("out")) : "(none)"};
}

TEST(patch_run, an_export_with_no_thread_comes_to_the_same)
{
    struct export_case {
        const char *name;
        int status;
        std::string text;
    } cases[] = {
        {"ascending, touching and agreeing", 0, "00000000: 00 01\r\n00000001: 0000 0A0B\r\n00000002: 00 0B\r\n"},
        {"going back", 0, "00000010: 00 01\r\n00000004: 0000 0A0B\r\n00000020: 11 22\r\n00000000: 00 33\r\n"},
        {"not plain (LF line ends)", 0, "00000000: 00 01 \n00000004: 00 0A \n"},
        {"overlapping with other bytes", 1, "00000004: 0000 0A0B\r\n00000005: 00 0C\r\n"},
        {"an invalid line", 1, "00000004: 00 0A\r\nzz: 00 01\r\n"},
    };
    for (const export_case &c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir dir;
        exported beside = export_one(dir, c.text, true);
        exported alone = export_one(dir, c.text, false);
        EXPECT_EQ(beside.status, c.status) << beside.messages;
        EXPECT_EQ(alone.status, beside.status);
        EXPECT_EQ(alone.messages, beside.messages);
        EXPECT_EQ(alone.output, beside.output);
    }
}

void give_to_string(void *context, const char *text, std::size_t count)
{
    static_cast<std::string *>(context)->append(text, count);
}

/* A counting writer gives the exact length of the text that the writing
** one makes of the same bytes, in both formats: with no byte, below 64 KiB,
** across segments and past 16 MiB, past 65535 records. */
TEST(image_export, the_counted_size_is_the_size_written)
{
    struct size_case {
        const char *name;
        std::uint64_t start;
        std::size_t pieces;
    } cases[] = {{"no byte", 0, 0}, {"one byte", 0x10, 1}, {"below 64 KiB", 0x100, 300},
                 {"across 16 MiB, past 65535 records", 0xFF0000, 40000}};
    for (const size_case &c : cases) {
        std::mt19937 random(3);
        std::vector<std::pair<std::uint64_t, std::string>> pieces;
        std::uint64_t at = c.start;
        for (std::size_t i = 0; i < c.pieces; ++i) {
            std::string bytes(1 + random() % 40, '\x5A');
            pieces.emplace_back(at, bytes);
            at += random() % 4 == 0 ? random() % bytes.size() : bytes.size() + random() % 3 * (random() % 40);
        }
        export_writer counted = counting_export();
        for (const auto &[offset, bytes] : pieces)
            export_bytes(&counted, offset, nullptr, bytes.size());
        end_export(&counted);
        for (bool intel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (intel ? ", ihex" : ", srec"));
            std::string text;
            export_writer w = writing_export(intel, counted.highest, give_to_string, &text);
            for (const auto &[offset, bytes] : pieces)
                export_bytes(&w, offset, bytes.data(), bytes.size());
            end_export(&w);
            EXPECT_EQ(export_size(counted, intel), text.size());
            EXPECT_EQ(w.bytes, counted.bytes);
            EXPECT_EQ(w.records, counted.records);
        }
    }
}

} // namespace
