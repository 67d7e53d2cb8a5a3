/*
** Fuzz target for expand_response_file.
**
** The input is written as the whole of a response file, once per run, and
** expanded from the vector prog, a, @FILE, z, @later.  The new vector must
** keep the caller's elements around the file's words, end in a null and
** leave the caller's vector alone.  In the block, each word must be a run
** without blanks, tabs or CR LF that does not begin a comment, ended by
** the zero written over the blank, tab or CR after it or into the extra
** byte; the words must follow one another, and no other byte may change.
** Nothing may be printed.  What the expansion allocated is released, so
** that runs are independent and LeakSanitizer sees no leak.
*/
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include <dravik/textlib.h>

namespace {

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

/* Check the word at `start` of the cut block against the file's `data`
** and return the position of the zero that ends it. */
std::size_t check_word(const std::uint8_t *data, std::size_t length, std::size_t start)
{
    FUZZ_CHECK(start < length);
    std::uint8_t first = data[start];
    FUZZ_CHECK(!is_blank(first) && first != ';');
    FUZZ_CHECK(start + 1 == length || !((first == '/' && data[start + 1] == '/') ||
                                        (first == '\r' && data[start + 1] == '\n')));
    std::size_t end = start;
    while (end < length && !(response_text[end] == '\0' && data[end] != 0)) {
        FUZZ_CHECK(!is_blank(data[end]));
        FUZZ_CHECK(!(data[end] == '\r' && end + 1 < length && data[end + 1] == '\n'));
        ++end;
    }
    FUZZ_CHECK(end > start);
    FUZZ_CHECK(end == length || is_blank(data[end]) || (data[end] == '\r' && end + 1 < length && data[end + 1] == '\n'));
    return end;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    fuzz::write_temp_file(data, size);

    std::string strings[] = {"prog", "a", std::string("@") + fuzz::temp_file(), "z", "@later"};
    char *caller[] = {strings[0].data(), strings[1].data(), strings[2].data(), strings[3].data(), strings[4].data(),
                      nullptr};
    constexpr std::int32_t caller_count = 5;
    std::vector<char *> saved(caller, caller + caller_count + 1);
    std::int32_t argc = caller_count;
    char **argv = caller;

    FUZZ_CHECK(expand_response_file(&argc, &argv) == 0);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty() && fuzz::take_messages(stderr).empty());
    FUZZ_CHECK(response_text != nullptr && argv == response_vector);
    FUZZ_CHECK(std::equal(saved.begin(), saved.end(), caller));
    FUZZ_CHECK(argc >= caller_count - 1 && argv[argc] == nullptr);
    FUZZ_CHECK(argv[0] == caller[0] && argv[1] == caller[1]);
    FUZZ_CHECK(argv[argc - 2] == caller[3] && argv[argc - 1] == caller[4]);

    std::vector<bool> cut(size + 1, false);
    std::size_t after_last = 0;
    for (std::int32_t i = 2; i < argc - 2; ++i) {
        FUZZ_CHECK(argv[i] >= response_text && argv[i] < response_text + size);
        auto start = static_cast<std::size_t>(argv[i] - response_text);
        FUZZ_CHECK(start >= after_last);
        std::size_t end = check_word(data, size, start);
        cut[end] = true;
        after_last = end + 1;
    }
    FUZZ_CHECK(response_text[size] == '\0');
    for (std::size_t i = 0; i < size; ++i)
        FUZZ_CHECK(response_text[i] == (cut[i] ? '\0' : static_cast<char>(data[i])));

    release_response_file();
    response_text = nullptr;
    response_vector = nullptr;
    return 0;
}
