/*
** The one-pass application of a script held to the general steps
** (place_lines, verify_lines, apply_lines): the same verdict for every
** line, the same bytes changed and the same image, whether the lines are
** written into the image or into a new image made part by part from a
** read-only view of it.  The lines are of every width from 1 to 20 bytes
** (16 is the widest that the vector path takes), under the no-old-column
** flag and not, applied, already applied and mismatched, in both modes;
** they cross, end at and start at the ends of the parts of the new image
** and end at the image's end, and the last of them end near the text's
** end.  The script and the image are held in blocks of exactly their
** size, so a read past either faults.
*/
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_save.h"
#include "patch_read.h"
#include "patch_verify.h"
#include "support.h"

namespace {

/* What a line is to find in the image. */
enum class state { before, after, neither };

struct planned_line {
    std::uint64_t offset;
    std::size_t size;
    bool flag;
    state holds;
};

/* The lines: each width under each flag and state, a few bytes apart,
** some of them at the ends of the 256 KiB parts of a new image, the last
** one ending at the image's end.  A new image's first part starts at the
** first line written, here at offset 1, and each next part where the one
** before it ends.  At the first part's end a line crosses it; at the
** second's, one line ends there and the next starts there. */
std::vector<planned_line> plan(std::uint64_t image_size)
{
    std::vector<planned_line> lines;
    const std::uint64_t first = 1;
    std::uint64_t at = first;
    const std::uint64_t part = std::uint64_t{256} * 1024;
    int k = 0;
    for (std::uint64_t boundary = first + part; boundary < image_size; boundary += part) {
        for (std::size_t size = 1; size <= 20; ++size) {
            for (int flag = 0; flag < 2; ++flag) {
                for (state holds : {state::before, state::after, state::neither}) {
                    lines.push_back({at, size, flag != 0, holds});
                    at += size + (at % 3);
                }
            }
        }
        if (k++ % 2 == 0) {
            lines.push_back({boundary - 3, 7, false, state::before});
        } else {
            lines.push_back({boundary - 7, 7, false, state::before});
            lines.push_back({boundary, 7, false, state::before});
        }
        at = boundary + 100;
    }
    lines.push_back({image_size - 5, 5, false, state::before});
    return lines;
}

unsigned char next_byte(std::uint32_t *seed)
{
    *seed = *seed * 1103515245U + 12345U;
    return static_cast<unsigned char>(*seed >> 16);
}

std::string hex(const std::string &bytes)
{
    std::string text;
    const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

/* A script of the planned lines and an image that holds what each is to
** find, in the mode that `restore` chooses. */
void make_case(const std::vector<planned_line> &lines, std::uint64_t image_size, bool restore, std::string *script,
               std::string *image)
{
    std::uint32_t seed = 7;
    image->assign(image_size, '\0');
    for (char &c : *image)
        c = static_cast<char>(next_byte(&seed));
    bool flag = false;
    for (const planned_line &l : lines) {
        if (l.flag != flag) {
            *script += l.flag ? "#pragma enable old_equal_ff\r\n" : "#pragma disable old_equal_ff\r\n";
            flag = l.flag;
        }
        std::string old_bytes(l.size, '\xFF');
        std::string new_bytes(l.size, '\0');
        for (std::size_t k = 0; k < l.size; ++k) {
            if (!l.flag)
                old_bytes[k] = static_cast<char>(next_byte(&seed));
            new_bytes[k] = static_cast<char>(next_byte(&seed));
        }
        const std::string &before = restore ? new_bytes : old_bytes;
        const std::string &after = restore ? old_bytes : new_bytes;
        std::string held = l.holds == state::after ? after : before;
        if (l.holds == state::neither) {
            std::size_t k = l.size - 1;
            held[k] = static_cast<char>(before[k] ^ after[k] ^ 0x5A);
            if (held[k] == before[k] || held[k] == after[k])
                held[k] = static_cast<char>(~(before[k] | after[k]));
        }
        image->replace(l.offset, l.size, held);
        char location[16];
        std::snprintf(location, sizeof location, "%08llX", static_cast<unsigned long long>(l.offset));
        *script += std::string(location) + ": " + (l.flag ? "" : hex(old_bytes) + " ") + hex(new_bytes) + "\r\n";
    }
}

/* The verdict of every line of a one-pass outcome. */
std::vector<line_verdict> verdicts_of(const script_outcome &outcome, std::size_t count)
{
    std::vector<line_verdict> verdicts(count, line_verdict::done_now);
    for (const line_exception &e : outcome.exceptions)
        verdicts[e.line] = e.place.verdict;
    return verdicts;
}

TEST(patch_verify, the_one_pass_application_gives_what_the_general_steps_give)
{
    const std::uint64_t image_size = std::uint64_t{600} * 1024;
    std::vector<planned_line> lines = plan(image_size);
    for (bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "apply");
        std::string script;
        std::string image;
        make_case(lines, image_size, restore, &script, &image);
        test::exact_block text(script);
        text.make_read_only();
        script_lines read = read_patch_lines(text.data(), text.size());
        ASSERT_TRUE(read.in_text) << "the quick pass takes the script";
        ASSERT_EQ(read.lines.size(), lines.size());

        std::string expected = image;
        script_places placed = place_lines(read, text.data(), 0, image_size, restore, false);
        verify_lines(read, text.data(), placed, 0, expected.data(), restore);
        std::vector<line_verdict> verdicts;
        for (const line_place &p : placed.places)
            verdicts.push_back(p.verdict);
        std::uint64_t changed = apply_lines(read, text.data(), placed, 0, &expected[0], restore);
        ASSERT_NE(expected, image);

        test::exact_block in_place(image);
        script_outcome outcome{};
        ASSERT_EQ(apply_in_order({read, text.data(), 0, in_place.data(), image_size, restore, nullptr, nullptr}, &outcome),
                  in_order::applied);
        EXPECT_TRUE(verdicts_of(outcome, lines.size()) == verdicts);
        EXPECT_EQ(outcome.changed, changed);
        EXPECT_TRUE(in_place.bytes() == expected) << "the image written in place";

        test::temp_dir dir;
        std::string name = dir.path("new.bin");
        test::exact_block view(image);
        view.make_read_only();
        save_in_parts save;
        ASSERT_EQ(begin_save(name.c_str(), save_options{false, false}, &save).failed, save_step::done);
        image_output output;
        begin_output(&output, view.data(), image_size, &save, false);
        script_outcome streamed{};
        EXPECT_EQ(apply_in_order({read, text.data(), 0, nullptr, image_size, restore, nullptr, &output}, &streamed),
                  in_order::applied);
        EXPECT_TRUE(finish_output(&output));
        EXPECT_EQ(end_save(&save).failed, save_step::done);
        EXPECT_TRUE(verdicts_of(streamed, lines.size()) == verdicts);
        EXPECT_EQ(streamed.changed, changed);
        EXPECT_TRUE(test::read_file(name) == expected) << "the new image made from the view";
    }
}

} // namespace
