/*
** Fuzz target for trim_blanks.
**
** The input up to its first zero byte is the text, in a buffer of exactly
** its bytes and its terminator.  The result must point past the leading
** spaces and tabs, a zero must stand over the first of the trailing ones
** (none written when there are none, or for an empty text), and no other
** byte may change.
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
    char *text = fuzz::exact_copy(data, length, 1);
    std::string expected(text, length + 1);
    const std::string original(text, length);
    std::size_t first = original.find_first_not_of(" \t");
    std::size_t last = original.find_last_not_of(" \t");
    std::size_t start = first == std::string::npos ? length : first;
    std::size_t end = last == std::string::npos ? length : last + 1;
    if (first != std::string::npos && end < length)
        expected[end] = '\0';

    char *trimmed = trim_blanks(text);
    FUZZ_CHECK(trimmed == text + start);
    FUZZ_CHECK(std::memcmp(text, expected.data(), length + 1) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(text);
    return 0;
}
