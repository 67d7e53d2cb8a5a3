/*
** Fuzz target for find_extension.
**
** The input up to its first zero byte is the name, in a buffer of exactly
** its bytes and its terminator, so a read before the name or past its
** zero is caught.  Both forms must point at the first '.' among the last
** four characters of a name of four or more, else at the terminator, and
** leave the name as it was.
*/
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
    char *name = fuzz::exact_copy(data, length, 1);

    std::size_t expected = length;
    for (std::size_t i = length >= 4 ? length - 4 : length; i < length; ++i) {
        if (name[i] == '.') {
            expected = i;
            break;
        }
    }
    FUZZ_CHECK(find_extension(name) == name + expected);
    FUZZ_CHECK(find_extension(static_cast<const char *>(name)) == name + expected);
    FUZZ_CHECK(std::memcmp(name, data, length) == 0 && name[length] == '\0');
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(name);
    return 0;
}
