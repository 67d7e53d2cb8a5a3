/*
** Fuzz target for begins_with_nocase.
**
** The input holds the prefix, a zero byte, and the text up to the next
** zero byte; each lies in a buffer of exactly its bytes and its
** terminator, so a read past either zero is caught.  The answer must
** follow the rule byte by byte: bytes compared with bit 5 cleared, a blank
** of the prefix matching the text's terminator and ending the comparison
** there, 0 for an empty text or prefix.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include <dravik/textlib.h>

namespace {

int expected_answer(const char *text, std::size_t text_length, const char *prefix, std::size_t prefix_length)
{
    if (text_length == 0 || prefix_length == 0)
        return 0;
    for (std::size_t i = 0; i < prefix_length; ++i) {
        if (i == text_length)
            return prefix[i] == ' ' && i + 1 == prefix_length ? 1 : 0;
        if ((static_cast<unsigned char>(text[i]) & 0xDF) != (static_cast<unsigned char>(prefix[i]) & 0xDF))
            return 0;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    std::size_t prefix_length = fuzz::text_length(data, size);
    const std::uint8_t *rest = data + prefix_length + (prefix_length < size ? 1 : 0);
    std::size_t rest_size = size - static_cast<std::size_t>(rest - data);
    std::size_t text_length = fuzz::text_length(rest, rest_size);
    char *prefix = fuzz::exact_copy(data, prefix_length, 1);
    char *text = fuzz::exact_copy(rest, text_length, 1);

    FUZZ_CHECK(begins_with_nocase(text, prefix) == expected_answer(text, text_length, prefix, prefix_length));
    FUZZ_CHECK(std::memcmp(prefix, data, prefix_length) == 0 && std::memcmp(text, rest, text_length) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(prefix);
    std::free(text);
    return 0;
}
