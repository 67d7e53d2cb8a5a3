/*
** Fuzz target for cut_line.
**
** The input is the counted text, followed by exactly the one byte that
** cut_line may read and write after it (a zero, as the slack of a loaded
** file gives).  Each line must start where the cursor stood and end at the
** byte before the first LF that follows its first byte, or in the byte
** after the count; the cursor and count must always add up to the end of
** the data; and the only bytes changed must be the zeros that end lines.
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
    char *text = fuzz::exact_copy(data, size, 1);
    std::string expected(text, size + 1);
    char *cursor = text;
    auto remaining = static_cast<std::int32_t>(size);

    for (;;) {
        char *before = cursor;
        char *line = cut_line(&cursor, &remaining);
        if (line == nullptr)
            break;
        FUZZ_CHECK(line == before);
        FUZZ_CHECK(remaining >= 0);
        FUZZ_CHECK((cursor - text) + remaining == static_cast<std::ptrdiff_t>(size));
        auto start = static_cast<std::size_t>(line - text);
        std::size_t end = start;
        while (end < size && !(end + 1 < size && data[end + 1] == '\n'))
            ++end;
        FUZZ_CHECK(cursor == text + (end < size ? end + 2 : size));
        expected[end] = '\0';
    }
    FUZZ_CHECK(remaining == 0 && cursor == text + size);
    FUZZ_CHECK(std::memcmp(text, expected.data(), size + 1) == 0);

    for (std::int32_t none : {0, -1, INT32_MIN}) {
        std::int32_t count = none;
        FUZZ_CHECK(cut_line(&cursor, &count) == nullptr && cursor == text + size && count == none);
    }
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(text);
    return 0;
}
