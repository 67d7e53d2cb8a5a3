/*
** Fuzz target for next_line.
**
** The input up to its first zero byte is the text; it lies in a buffer of
** exactly its bytes, its terminator and the one more zero that a text
** ending in a CR needs.  Each line must start where the line cursor stood
** and end at the first CR or zero after it, the cursor must then stand two
** bytes past a CR or on the terminator, the only bytes changed must be CRs
** turned into zeros, and once the end is reported the cursor is null.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include <dravik/textlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    std::size_t length = fuzz::text_length(data, size);
    char *text = fuzz::exact_copy(data, length, 2);
    std::string expected(text, length + 2);

    line_cursor = text;
    for (;;) {
        char *before = line_cursor;
        char *line = next_line();
        if (line == nullptr)
            break;
        FUZZ_CHECK(line == before && line >= text && line < text + length);
        auto start = static_cast<std::size_t>(line - text);
        std::size_t end = start;
        while (end < length && data[end] != '\r')
            ++end;
        FUZZ_CHECK(end > start || (end < length && data[end] == '\r'));
        if (end < length) {
            FUZZ_CHECK(line_cursor == text + end + 2);
            expected[end] = '\0';
        } else {
            FUZZ_CHECK(line_cursor == text + length);
        }
    }
    FUZZ_CHECK(line_cursor == nullptr && next_line() == nullptr && line_cursor == nullptr);
    FUZZ_CHECK(std::memcmp(text, expected.data(), length + 2) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(text);
    return 0;
}
