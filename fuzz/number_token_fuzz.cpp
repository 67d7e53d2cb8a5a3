/*
** Fuzz target for parse_number_token.
**
** The input up to its first zero byte is the text, in a buffer of exactly
** its bytes and its terminator.  The value must be the C library's reading
** of the token (strtoull in base 16 when the token, up to its first space,
** tab or zero, ends in 'h' or 'H', else in base 10), cut to its low 32 bits
** as a two's complement number, and 0 for a text that does not begin with
** a digit.  Readings that overflow 64 bits are not compared.
*/
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include <dravik/textlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    std::size_t length = fuzz::text_length(data, size);
    char *text = fuzz::exact_copy(data, length, 1);

    std::int32_t value = parse_number_token(text);
    if (length == 0 || text[0] < '0' || text[0] > '9') {
        FUZZ_CHECK(value == 0);
    } else {
        std::size_t token = std::strcspn(text, " \t");
        int base = text[token - 1] == 'h' || text[token - 1] == 'H' ? 16 : 10;
        errno = 0;
        unsigned long long reading = std::strtoull(text, nullptr, base);
        if (errno != ERANGE)
            FUZZ_CHECK(static_cast<std::uint32_t>(value) == static_cast<std::uint32_t>(reading));
    }
    FUZZ_CHECK(std::memcmp(text, data, length) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(text);
    return 0;
}
