/*
** The patch lines of a script as dravik-patch reads them: the locations
** that the colon search gives, the pairing of the two walks, the quick
** pass held equal to the walks on every script it takes (and taking the
** plain forms that matter for speed), and the addresses of locations.
*/
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "patch_read.h"
#include "script_gen.h"
#include "support.h"

namespace {

/* The lines of a reading as text: "location-colon@number walks new/old",
** with the bytes in hex, "ff" marking the flag. */
std::string describe(const script_lines &read, const std::string &text)
{
    std::string out;
    const char digits[] = "0123456789ABCDEF";
    for (const patch_line &line : read.lines) {
        std::string bytes[2];
        for (int old = 0; old < 2; ++old) {
            std::string raw(old != 0 ? line.old_size : line.new_size, '\0');
            if (!raw.empty())
                line_bytes(read, text.data(), line, old != 0, &raw[0]);
            for (unsigned char c : raw) {
                bytes[old] += digits[c >> 4];
                bytes[old] += digits[c & 15];
            }
        }
        if (!out.empty())
            out += "; ";
        out += std::to_string(line.location) + "-" + std::to_string(line.colon) + "@" + std::to_string(line.number) +
               (line.walks == line_walks::both ? "" : line.walks == line_walks::apply_only ? " apply" : " restore") +
               (line.old_ff ? " ff" : "") + " " + bytes[0] + "/" + bytes[1];
    }
    return out;
}

struct read_case {
    const char *name;
    std::string script;
    const char *lines; /* describe() of the walks' reading */
    bool quick;        /* whether the quick pass takes it */
};

const std::vector<read_case> &read_cases()
{
    static const std::vector<read_case> cases = {
        {"plain lines", "00001000: 0102 0304\r\n00001002: 0506 0708\r\n", "0-8@1 0304/0102; 21-29@2 0708/0506", true},
        {"the flag on: FF for the old bytes, a second field ignored",
         "#pragma enable old_equal_ff\r\n1: 0304\r\n2: 0506 0708\r\n", "29-30@2 ff 0304/FFFF; 38-39@3 ff 0506/FFFF",
         true},
        {"lines passed over by the colon search after a comment; a blank line",
         "; one\r\n#pragma enable old_equal_ff\r\n\r\n1: 0102 0304\r\n\r\n2: 05 06\r\n",
         "38-39@4 0304/0102; 54-55@6 06/05", true},
        {"a comment with a colon after a comment is read from its colon", "; a\r\n; see: 0A0B 0C0D\r\n",
         "5-10@2 0C0D/0A0B", true},
        {"after a block comment the next line's first byte may be the colon", "/* c */\r\n: 01 02\r\n", "9-9@2 02/01",
         true},
        {"text after the closing star and slash: the location is the whole line before the colon",
         "/* c */ 1000: 0A0B 0C0D\r\n", "0-12@1 0C0D/0A0B", false},
        {"a colon search across a line without one: the location is the colon's own line",
         "1000\r\n2000: 01 02\r\n", "6-10@2 02/01", true},
        {"bare CR line ends: the lost first character is still the location's", "10: 01 02\r20: 03 04\r",
         "0-2@1 02/01; 10-12@2 04/03", false},
        {"an odd digit count: a line of one walk only", "0: 0102 030\r\n4: 0506 0708\r\n",
         "0-1@1 030004000506/0102; 13-14@2 restore /0506", false},
        {"lower-case digits read as 0 in both readings", "0: 0a 0B\r\n", "0-1@1 0B/00", false},
        {"a zero byte ends the text where a step stops on it", std::string("0: 01 02\r\n\0" "1: 03 04\r\n", 21),
         "0-1@1 02/01", false},
        {"a location with no field yields nothing and is left out", "0:", "", false},
        {"a colon at the line end: the CR is the separator, the LF a digit in restore mode", "0:\r\n", "0-1@1 /00",
         false},
        {"no line end after the last line", "0: 01 02", "0-1@1 02/01", false},
        {"empty", "", "", true},
    };
    return cases;
}

TEST(patch_read, lines_locations_and_walks)
{
    for (const read_case &c : read_cases()) {
        SCOPED_TRACE(c.name);
        script_lines walks = read_lines_by_steps(c.script);
        EXPECT_EQ(describe(walks, c.script), c.lines);
        script_lines quick{};
        bool taken = read_lines_quickly(c.script.data(), c.script.size(), &quick);
        EXPECT_EQ(taken, c.quick);
        if (taken) {
            EXPECT_EQ(describe(quick, c.script), c.lines);
        }
        EXPECT_EQ(describe(read_patch_lines(c.script.data(), c.script.size()), c.script), c.lines);
    }
}

/* The quick pass against the walks on every script one byte away from a
** few plain ones: each byte replaced by each of the characters that steer
** the steps, each of them put before it, and the byte left out.  Wherever
** the quick pass takes the script, it reads what the walks read. */
TEST(patch_read, the_quick_pass_reads_as_the_walks_do)
{
    const std::string bases[] = {
        "#pragma enable warn_no_old\r\n; head\r\n00001000: 0102 0304\r\n; c\r\n00001002: 05 06 tail\r\n",
        "#pragma disable warn_no_old\r\n1: 0304\r\n/* x */\r\n2: 0506 07\r\n#pragma enable old_equal_ff\r\n3: 08\r\n",
        "0: 01 02\r\n\r\n; a: 0A 0B\r\n",
        "#pragma enable old_equal_ff\r\n; erased\r\n10: 0A0B 0C\r\n#pragma enable warn_no_old\r\n20: 01 02 ; x\r\n",
    };
    const char steering[] = {' ', '\r', '\n', ':', '0', 'A', 'a', '#', ';', '/', '*', '\0', '\t', 'x'};
    for (const std::string &base : bases) {
        script_lines plain{};
        ASSERT_TRUE(read_lines_quickly(base.data(), base.size(), &plain)) << "the quick pass must take " << base;
        std::vector<std::string> scripts;
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (char c : steering) {
                scripts.push_back(base.substr(0, at) + c + base.substr(at + 1));
                scripts.push_back(base.substr(0, at) + c + base.substr(at));
            }
            scripts.push_back(base.substr(0, at) + base.substr(at + 1));
        }
        std::size_t taken = 0;
        for (const std::string &script : scripts) {
            script_lines quick{};
            if (!read_lines_quickly(script.data(), script.size(), &quick))
                continue;
            ++taken;
            std::string expected = describe(read_lines_by_steps(script), script);
            ASSERT_EQ(describe(quick, script), expected) << "script: " << script;
        }
        /* Most changes of a byte leave a script that the quick pass takes. */
        EXPECT_GT(taken, scripts.size() / 4) << "base: " << base;
    }
}

/* The forms that large scripts take go through the quick pass, or
** patching them would take the walks' time. */
TEST(patch_read, the_quick_pass_takes_generated_scripts_and_the_example)
{
    std::string generated = bench::make_patch_script(std::size_t{1} << 20);
    script_lines quick{};
    ASSERT_TRUE(read_lines_quickly(generated.data(), generated.size(), &quick));
    EXPECT_EQ(describe(quick, generated), describe(read_lines_by_steps(generated), generated));

    std::string example = test::read_file(DRAVIK_SOURCE_DIR "/examples/handset.vkp");
    ASSERT_FALSE(example.empty());
    EXPECT_TRUE(read_lines_quickly(example.data(), example.size(), &quick));
}

bool same_line(const patch_line &a, const patch_line &b)
{
    return a.location == b.location && a.colon == b.colon && a.number == b.number && a.new_from == b.new_from &&
           a.new_size == b.new_size && a.old_from == b.old_from && a.old_size == b.old_size && a.old_ff == b.old_ff &&
           a.walks == b.walks && a.located == b.located && a.address == b.address;
}

/* A reading in a ring beside a consumer that asks for a ring's worth of
** lines at a time: every line handed over is the one the whole reading
** gives, though the ring is filled many times over, and the reading never
** runs more than a ring ahead of the lines the consumer is done with. */
TEST(patch_read, a_reading_in_a_ring_waits_for_its_consumer)
{
    std::string generated = bench::make_patch_script(std::size_t{8} << 20);
    script_lines whole{};
    ASSERT_TRUE(read_lines_quickly(generated.data(), generated.size(), &whole));
    ASSERT_GT(whole.lines.size(), 2 * reading_ring);

    script_lines ringed{};
    reading_progress progress;
    progress.ring = reading_ring;
    bool taken = false;
    std::thread reader([&generated, &ringed, &progress, &taken] {
        taken = read_lines_quickly(generated.data(), generated.size(), &ringed, &progress);
    });
    std::size_t done = 0;
    std::size_t ahead = 0;
    std::size_t differing = 0;
    const patch_line *lines = nullptr;
    for (;;) {
        std::size_t ready = lines_ready(&progress, done, done + reading_ring, &lines);
        ahead = std::max(ahead, ready - done);
        if (ready == done)
            break;
        for (; done < ready; ++done)
            differing += static_cast<std::size_t>(
                done >= whole.lines.size() || !same_line(lines[done % reading_ring], whole.lines[done]));
    }
    reader.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(done, whole.lines.size());
    EXPECT_EQ(differing, 0U);
    EXPECT_LE(ahead, reading_ring);
}

TEST(patch_read, addresses_of_locations)
{
    struct address_case {
        const char *text;
        bool valid;
        std::uint64_t value;
    } cases[] = {
        {"0012A4F0", true, 0x12A4F0},
        {"0012a4f0", true, 0x12A4F0},
        {"0x1000", true, 0x1000},
        {"0X1000", true, 0x1000},
        {" \t0x1000 \t", true, 0x1000},
        {"FFFFFFFFFFFFFFFF", true, UINT64_MAX},
        {"00000000000000000000001", true, 1},
        {"10000000000000000", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"0x", false, 0},
        {"12 34", false, 0},
        {"0x-1", false, 0},
        {"1000h", false, 0},
        {"; see", false, 0},
    };
    for (const address_case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        std::uint64_t value = 0;
        EXPECT_EQ(parse_address(text.data(), text.data() + text.size(), &value), c.valid);
        if (c.valid) {
            EXPECT_EQ(value, c.value);
        }
    }
}

} // namespace
