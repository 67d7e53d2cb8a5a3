/*
** The keys of the PC console, as the Windows build reads them: codes as
** _getch gives them (an extended key as the prefix 0 or 0xE0 and then its
** scan code) fed from a list, one per call, through the routine that
** read_key and read_key_with_flag use there.  A console cannot be typed on
** under Wine without one, so the list stands in for it; the tests run on
** every system.
*/
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pc_keys.h"

namespace {

/* The codes that the stand-in console gives, and how many it has given;
** past the end it gives -1, as _getch does without a console. */
std::vector<int> console_codes;
std::size_t console_given = 0;

int next_console_code()
{
    return console_given < console_codes.size() ? console_codes[console_given++] : -1;
}

/* One key read: what came back and the flag after it (-7 when no flag
** was asked for, to show that the routine left it alone). */
struct key_read {
    int code;
    std::int32_t flag;
};

bool operator==(const key_read &a, const key_read &b) { return a.code == b.code && a.flag == b.flag; }

void PrintTo(const key_read &k, std::ostream *out) { *out << "{code " << k.code << ", flag " << k.flag << "}"; }

/* Read a key for each letter of `calls` ('f' with the flag, 'k' without)
** from `codes`. */
std::vector<key_read> read_keys(const std::vector<int> &codes, const std::string &calls)
{
    console_codes = codes;
    console_given = 0;
    std::vector<key_read> got;
    for (char call : calls) {
        std::int32_t flag = -7;
        int code = key_from_pc_console(next_console_code, call == 'f' ? &flag : nullptr);
        got.push_back({code, flag});
    }
    return got;
}

std::string codes_text(const std::vector<int> &codes)
{
    std::string text;
    for (int code : codes)
        text += (text.empty() ? "" : " ") + std::to_string(code);
    return text;
}

TEST(pc_console_keys, prefixes_0_and_E0_give_0_then_the_scan_code)
{
    constexpr int none = -7;
    const struct {
        const char *name;
        std::vector<int> codes; /* as _getch gives them */
        std::string calls;
        std::vector<key_read> expected;
    } cases[] = {
        {"ordinary keys are their codes", {'a', 13, 27, 3, 0xFF}, "fffff", {{'a', 0}, {13, 0}, {27, 0}, {3, 0}, {0xFF, 0}}},
        {"up arrow of the cursor block (E0 48)", {0xE0, 72}, "f", {{72, 1}}},
        {"up arrow of the numeric keypad (00 48)", {0, 72}, "f", {{72, 1}}},
        {"F1 (00 3B) and F12 (E0 86)", {0, 59, 0xE0, 134}, "ff", {{59, 1}, {134, 1}}},
        {"Delete (E0 53) is not the letter S", {0xE0, 83, 'S'}, "ff", {{83, 1}, {'S', 0}}},
        {"read_key gives the scan code alone and leaves the flag", {0xE0, 77, 'x'}, "kk", {{77, none}, {'x', none}}},
        {"the flag follows the last key", {0xE0, 75, 'q', 0, 68}, "fff", {{75, 1}, {'q', 0}, {68, 1}}},
        {"end of input", {}, "fk", {{-1, 0}, {-1, none}}},
        {"end of input after a prefix", {0xE0}, "f", {{-1, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": codes " + codes_text(c.codes) + ", calls " + c.calls);
        EXPECT_EQ(read_keys(c.codes, c.calls), c.expected);
    }
}

/* A key whose scan code is 0xE0's own value never comes as a second code:
** the prefix is taken only where a key begins. */
TEST(pc_console_keys, a_second_code_is_never_a_prefix)
{
    EXPECT_EQ(read_keys({0, 0xE0, 0, 0, 'z'}, "fff"), (std::vector<key_read>{{0xE0, 1}, {0, 1}, {'z', 0}}));
}

} // namespace
