/*
** Fuzz target for the token cursor routines and split_tokens.
**
** The first input byte, as a signed number, is split_tokens' max_count;
** the rest up to its first zero byte is the line, which lies in buffers of
** exactly its bytes and its terminator.  The line is first walked with
** cursor_skip_blanks, cursor_skip_token and cursor_at_line_end, checked
** byte by byte and left unchanged; split_tokens must then store the first
** of the tokens so found that its limit allows, cut the first blank after
** each and leave the cursor where its contract says.  Nothing may be
** printed.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include <dravik/textlib.h>

namespace {

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

struct token {
    std::size_t start;
    std::size_t end; /* the blank or the terminator after it */
};

/* Walk `line` (`length` bytes and a zero) with the cursor routines and
** return its tokens; `line_end_at_start` gets cursor_at_line_end's answer
** at its start and `first` the position that answer left. */
std::vector<token> walk(char *line, std::size_t length, bool &line_end_at_start, std::size_t &first)
{
    std::vector<token> tokens;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(line);
    char *at = line;
    for (;;) {
        token_cursor = at;
        std::int32_t end = cursor_at_line_end();
        char *skipped = token_cursor;
        token_cursor = at;
        std::int32_t c = cursor_skip_blanks();
        FUZZ_CHECK(token_cursor == skipped && token_cursor <= line + length);
        for (char *p = at; p < token_cursor; ++p)
            FUZZ_CHECK(is_blank(static_cast<std::uint8_t>(*p)));
        FUZZ_CHECK(c == bytes[token_cursor - line] && !is_blank(static_cast<std::uint8_t>(c)));
        bool expected_end = c == 0 || c == ';' || (c == '/' && token_cursor[1] == '/');
        FUZZ_CHECK(end == (expected_end ? 1 : 0));
        if (at == line) {
            line_end_at_start = end == 1;
            first = static_cast<std::size_t>(token_cursor - line);
        }
        if (c == 0)
            return tokens;

        char *start = token_cursor;
        c = cursor_skip_token();
        FUZZ_CHECK(token_cursor > start && token_cursor <= line + length);
        for (char *p = start; p < token_cursor; ++p)
            FUZZ_CHECK(*p != '\0' && !is_blank(static_cast<std::uint8_t>(*p)));
        FUZZ_CHECK(c == bytes[token_cursor - line] && (c == 0 || is_blank(static_cast<std::uint8_t>(c))));
        FUZZ_CHECK(cursor_skip_token() == c);
        tokens.push_back({static_cast<std::size_t>(start - line), static_cast<std::size_t>(token_cursor - line)});
        at = token_cursor;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0 || size > fuzz::max_input)
        return 0;
    /* The first byte, taken as a signed count from -128 to 127. */
    std::int32_t max_count = data[0] < 128 ? data[0] : data[0] - 256;
    const std::uint8_t *text_bytes = data + 1;
    std::size_t length = fuzz::text_length(text_bytes, size - 1);

    char *walked = fuzz::exact_copy(text_bytes, length, 1);
    bool line_end_at_start = false;
    std::size_t first = 0;
    std::vector<token> found = walk(walked, length, line_end_at_start, first);
    FUZZ_CHECK(std::memcmp(walked, text_bytes, length) == 0 && walked[length] == '\0');
    std::free(walked);

    std::int32_t limit = max_count == 0 ? 256 : max_count;
    auto room = static_cast<std::size_t>(limit > 1 ? limit - 1 : 0);
    /* Exactly the room the limit allows; with none, a block of no bytes,
    ** into which any store is caught. */
    // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI): the empty block is meant
    auto **tokens = static_cast<char **>(std::malloc(room * sizeof(char *)));
    char *text = fuzz::exact_copy(text_bytes, length, 1);
    std::vector<char> expected(text, text + length + 1);

    token_cursor = nullptr;
    FUZZ_CHECK(split_tokens(text, max_count, nullptr) == 0 && token_cursor == nullptr);
    std::int32_t count = split_tokens(text, max_count, tokens);
    if (length == 0) {
        FUZZ_CHECK(count == 0 && token_cursor == nullptr);
    } else if (line_end_at_start) {
        FUZZ_CHECK(count == 0 && token_cursor == text + first);
    } else {
        std::size_t stored = found.size() < room ? found.size() : room;
        FUZZ_CHECK(count == static_cast<std::int32_t>(stored));
        for (std::size_t i = 0; i < stored; ++i) {
            FUZZ_CHECK(tokens[i] == text + found[i].start);
            expected[found[i].end] = '\0';
        }
        FUZZ_CHECK(token_cursor == text + (stored == found.size() ? length : found[stored].start));
    }
    FUZZ_CHECK(std::memcmp(text, expected.data(), length + 1) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    token_cursor = nullptr;
    std::free(text);
    std::free(tokens);
    return 0;
}
