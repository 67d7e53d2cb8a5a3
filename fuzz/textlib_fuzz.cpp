/*
** Fuzz target for the in-place scanners of the text library: split_words,
** cut_line, next_line, the token cursor routines, parse_number_token and
** begins_with_nocase, each on its own copy of the input.
**
** Every copy is allocated at exactly the size that the routine's header
** allows it to reach (the text and two bytes for split_words, one byte
** after the count for cut_line, the terminator and one zero for
** next_line), so the sanitizers catch a byte further.  The words found
** are checked to be non-empty runs without separators inside the buffer.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "textlib.h"

namespace {

std::vector<char> copy(const std::uint8_t *data, std::size_t size, std::size_t extra)
{
    std::vector<char> buffer(size + extra, '\0');
    if (size != 0)
        std::memcpy(buffer.data(), data, size);
    return buffer;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void words_of(const std::uint8_t *data, std::size_t size)
{
    std::vector<char> text = copy(data, size, 2);
    char **words = split_words(text.data(), static_cast<std::int32_t>(size));
    if (words == nullptr)
        return;
    std::int32_t count = split_word_count(words);
    check(count > 0 && words[count] == nullptr);
    for (std::int32_t i = 0; i < count; ++i) {
        check(words[i] >= text.data() && words[i] < text.data() + text.size() && *words[i] != '\0');
        check(std::strpbrk(words[i], " \t\r\n") == nullptr);
    }
    std::free(words - 1);
}

/* Each line of cut_line goes through the token cursor routines. */
void lines_and_tokens(const std::uint8_t *data, std::size_t size)
{
    std::vector<char> text = copy(data, size, 1);
    char *cursor = text.data();
    auto remaining = static_cast<std::int32_t>(size);
    while (char *line = cut_line(&cursor, &remaining)) {
        check(remaining >= 0);
        std::vector<char> own(line, line + std::strlen(line) + 1);
        token_cursor = own.data();
        cursor_at_line_end();
        parse_number_token(token_cursor);
        begins_with_nocase(own.data(), "WIDTH");
        cursor_skip_token();
        std::vector<char> field = own;
        token_cursor = field.data();
        quoted_field_length();
        token_cursor = field.data();
        cut_quoted_field();
        char *tokens[7];
        check(split_tokens(own.data(), 8, tokens) <= 7);
    }
    check(remaining == 0);
}

void next_lines(const std::uint8_t *data, std::size_t size)
{
    std::vector<char> text = copy(data, size, 2);
    line_cursor = text.data();
    while (next_line() != nullptr) {
    }
    check(line_cursor == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 65536)
        return 0;
    words_of(data, size);
    lines_and_tokens(data, size);
    next_lines(data, size);
    return 0;
}
