/*
** Fuzz target for split_words.
**
** The input is the text; it lies in a buffer of exactly its bytes and the
** two more that the squeezed text may take, filled with 'Z' so that a
** missing closing zero shows.  The buffer afterwards must hold the
** squeezed text, built here byte by byte from the rule (a separator writes
** a zero unless the byte written last is one), followed by the text's own
** bytes; the vector must point at the words of the squeezed text, counted
** up to the first place where a word would begin on a zero, and end in a
** null.  Nothing may be printed.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <dravik/textlib.h>

namespace {

bool is_separator(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string squeezed(const std::uint8_t *data, std::size_t size)
{
    std::string text;
    bool last_zero = false;
    for (std::size_t i = 0; i < size; ++i) {
        if (!is_separator(data[i])) {
            text += static_cast<char>(data[i]);
            last_zero = data[i] == 0;
        } else if (!last_zero) {
            text += '\0';
            last_zero = true;
        }
    }
    if (!last_zero)
        text += '\0';
    return text + '\0';
}

/* Offsets of the words of squeezed text, up to an empty one. */
std::vector<std::size_t> word_offsets(const std::string &text)
{
    std::vector<std::size_t> offsets;
    std::size_t p = text[0] == '\0' ? 1 : 0;
    while (p < text.size() && text[p] != '\0') {
        offsets.push_back(p);
        p += std::strlen(text.c_str() + p) + 1;
    }
    return offsets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    char *text = fuzz::exact_copy(data, size, 2);
    std::memset(text + size, 'Z', 2);
    const std::string squeezed_text = squeezed(data, size);
    FUZZ_CHECK(squeezed_text.size() <= size + 2);
    std::vector<std::size_t> offsets = word_offsets(squeezed_text);
    std::string expected(text, size + 2);
    expected.replace(0, squeezed_text.size(), squeezed_text);

    char **words = split_words(text, static_cast<std::int32_t>(size));
    FUZZ_CHECK(std::memcmp(text, expected.data(), size + 2) == 0);
    if (offsets.empty()) {
        FUZZ_CHECK(words == nullptr);
    } else {
        FUZZ_CHECK(words != nullptr);
        FUZZ_CHECK(split_word_count(words) == static_cast<std::int32_t>(offsets.size()));
        for (std::size_t i = 0; i < offsets.size(); ++i)
            FUZZ_CHECK(words[i] == text + offsets[i]);
        FUZZ_CHECK(words[offsets.size()] == nullptr);
        std::free(words - 1);
    }
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    std::free(text);
    return 0;
}
