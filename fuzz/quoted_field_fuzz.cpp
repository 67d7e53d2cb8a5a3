/*
** Fuzz target for cut_quoted_field and quoted_field_length.
**
** The input up to its first zero byte is the line; each routine works on
** its own copy in a buffer of exactly the line and its terminator.  From
** the line's start, field after field is taken with both routines from
** the same position until one fails: they must agree with each other and
** with the field that the line holds there (skip blanks, an opening quote,
** the next quote), leave the cursor where their contract says, write
** exactly their message, with the rest of the line, when they fail and none
** otherwise, and change no byte but the closing quote that the cut turns
** into a zero.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "messages.h"
#include <dravik/textlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    std::size_t length = fuzz::text_length(data, size);
    const std::string line(reinterpret_cast<const char *>(data), length);
    char *measured = fuzz::exact_copy(data, length, 1);
    char *cut = fuzz::exact_copy(data, length, 1);
    std::vector<char> expected(cut, cut + length + 1);

    std::size_t at = 0;
    for (;;) {
        token_cursor = measured + at;
        std::int32_t field_length = quoted_field_length();
        std::size_t measured_cursor = static_cast<std::size_t>(token_cursor - measured);
        std::string measured_message = fuzz::take_messages(stderr);
        token_cursor = cut + at;
        char *field = cut_quoted_field();
        std::size_t cut_cursor = static_cast<std::size_t>(token_cursor - cut);
        std::string cut_message = fuzz::take_messages(stderr);
        FUZZ_CHECK(fuzz::take_messages(stdout).empty());

        std::size_t open = line.find_first_not_of(" \t", at);
        if (open == std::string::npos)
            open = length;
        std::size_t close = open < length && line[open] == '"' ? line.find('"', open + 1) : std::string::npos;
        if (open == length || line[open] != '"') {
            std::string message = fuzz::format_message(msg_quote_expected, line.c_str() + open);
            FUZZ_CHECK(field_length == -1 && field == nullptr);
            FUZZ_CHECK(measured_cursor == open && cut_cursor == open);
            FUZZ_CHECK(measured_message == message && cut_message == message);
            break;
        }
        if (close == std::string::npos) {
            std::string message = fuzz::format_message(msg_unpaired_quotes, line.c_str() + open);
            FUZZ_CHECK(field_length == -1 && field == nullptr);
            FUZZ_CHECK(measured_cursor == open && cut_cursor == open);
            FUZZ_CHECK(measured_message == message && cut_message == message);
            break;
        }
        FUZZ_CHECK(field_length == static_cast<std::int32_t>(close - open - 1));
        FUZZ_CHECK(field == cut + open + 1);
        FUZZ_CHECK(measured_cursor == open + 1 && cut_cursor == open + 1);
        FUZZ_CHECK(measured_message.empty() && cut_message.empty());
        expected[close] = '\0';
        at = close + 1;
    }
    FUZZ_CHECK(std::memcmp(measured, data, length) == 0 && measured[length] == '\0');
    FUZZ_CHECK(std::memcmp(cut, expected.data(), length + 1) == 0);
    token_cursor = nullptr;
    std::free(measured);
    std::free(cut);
    return 0;
}
