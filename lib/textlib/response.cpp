/*
** Response-file argument expansion.
**
** The file named after the '@' is read whole into one block with a zero
** byte after it.  One walk over the block finds its words; it is made
** twice, first to count them so that the new vector is allocated exactly,
** then to cut them in place and fill the vector.  The cutting walk writes
** its zeros only behind its position, so both walks find the same words.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "messages.h"
#include "dravik/textlib.h"
#include "wholefile.h"

char *response_text = nullptr;
char **response_vector = nullptr;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/*
** Walk the `length` bytes of `text` and return the number of its words.
** When `words` is not null, also write a zero over the byte that ends each
** word (into text[length] for a word that runs to the end) and store a
** pointer to each word in `words`.  Reads nothing past text[length - 1];
** writes text[length] at most.  A two-byte test at the last byte fails.
*/
std::size_t walk_words(char *text, std::size_t length, char **words)
{
    std::size_t count = 0;
    std::size_t p = 0;
    while (p < length) {
        while (p < length && is_blank(text[p]))
            ++p;
        if (p == length)
            break;
        bool pair = p + 1 < length;
        if (text[p] == ';' || (pair && text[p] == '/' && text[p + 1] == '/') ||
            (pair && text[p] == '\r' && text[p + 1] == '\n')) {
            while (p < length && text[p] != '\n')
                ++p;
            if (p < length)
                ++p;
            continue;
        }
        std::size_t start = p;
        while (p < length && !is_blank(text[p]) && !(text[p] == '\r' && p + 1 < length && text[p + 1] == '\n'))
            ++p;
        if (words != nullptr) {
            text[p] = '\0';
            words[count] = text + start;
        }
        ++count;
        ++p;
        if (p < length && text[p] == '\n')
            ++p;
    }
    return count;
}

} // namespace

int expand_response_file(std::int32_t *argc_ref, char ***argv_ref)
{
    std::int32_t argc = *argc_ref;
    char **argv = *argv_ref;
    std::int32_t at = 1;
    while (at < argc && argv[at][0] != '@')
        ++at;
    if (at >= argc)
        return 0;

    const char *name = argv[at] + 1;
    std::size_t length = 0;
    bool opened = false;
    char *text = read_whole_file(name, 1, &length, &opened);
    if (text == nullptr) {
        if (opened)
            response_text = nullptr;
        return 2;
    }
    response_text = text;

    std::size_t words = walk_words(response_text, length, nullptr);
    std::size_t count = static_cast<std::size_t>(argc) - 1 + words;
    response_vector = nullptr;
    if (count <= INT32_MAX)
        response_vector = static_cast<char **>(std::malloc((count + 1) * sizeof(char *)));
    if (response_vector == nullptr) {
        std::fputs(msg_no_memory, stderr);
        return 2;
    }

    char **slot = response_vector;
    for (std::int32_t i = 0; i < argc; ++i) {
        if (i == at)
            slot += walk_words(response_text, length, slot);
        else
            *slot++ = argv[i];
    }
    response_text[length] = '\0';
    *slot = nullptr;
    *argc_ref = static_cast<std::int32_t>(count);
    *argv_ref = response_vector;
    return 0;
}

void release_response_file()
{
    if (response_text != nullptr)
        std::free(response_text);
    if (response_vector != nullptr)
        std::free(response_vector);
}

void print_arguments(const char *title, std::int32_t count, const char *const *vector)
{
    std::printf("\n\n%s\nargc=%d\n", title, static_cast<int>(count));
    for (std::int32_t i = 0; i < count; ++i)
        std::printf("%s\n", vector[i]);
}
