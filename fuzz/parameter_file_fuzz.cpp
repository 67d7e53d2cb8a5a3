/*
** Fuzz target for read_parameter_file.
**
** The input is written as the whole of a parameter file, once per run, and
** read with a fixed table: numeric and string settings, names that begin
** other names, and a string setting that accepts only the empty text.  Each
** target is a malloc block of exactly its size (4 bytes for a number,
** max_length bytes for a string, none for the negative length), so a value
** stored one byte too far is caught.  The slack count, 0, 1 or 2 by the
** input's length, must be put back; a complete read must print nothing
** and leave loaded_size 0 and token_cursor null; a rejected line must give
** exactly one of the two messages, naming the file, with a piece of the
** file as its rest.  String values hold no quote and no zero byte.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "messages.h"
#include <dravik/textlib.h>

namespace {

/* The fixed byte that every string target holds before the read. */
constexpr char unset = '#';

struct setting {
    const char *name;
    std::int32_t max_length;
};

const setting settings[] = {
    {"WIDTHS", 0}, {"WIDTH", 0},     {"TITLE", 8},  {"PORT", 0}, {"SPEED", 0}, {"TIMEOUT", 0},
    {"MODEL", 16}, {"FOLDER", 64},   {"NONE", -1},  {"T", 1},
};
constexpr std::size_t setting_count = sizeof settings / sizeof settings[0];

std::size_t target_size(const setting &s)
{
    if (s.max_length == 0)
        return sizeof(std::int32_t);
    return s.max_length > 0 ? static_cast<std::size_t>(s.max_length) : 0;
}

/* The message `format` ("...  %s\n%s\n") with the file name: what stands
** before its second "%s", and what stands after it. */
bool is_message(const std::string &written, const char *format, const std::string &file_text)
{
    std::string head_format(format);
    std::size_t second = head_format.find("%s", head_format.find("%s") + 2);
    std::string tail = head_format.substr(second + 2);
    head_format.resize(second);
    std::string head = fuzz::format_message(head_format.c_str(), fuzz::temp_file());
    if (written.size() < head.size() + tail.size() || written.compare(0, head.size(), head) != 0 ||
        written.compare(written.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string rest = written.substr(head.size(), written.size() - head.size() - tail.size());
    return rest.find('\0') == std::string::npos && file_text.find(rest) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > fuzz::max_input)
        return 0;
    fuzz::write_temp_file(data, size);
    const std::string file_text(reinterpret_cast<const char *>(data), size);

    parameter_entry table[setting_count + 1];
    for (std::size_t i = 0; i < setting_count; ++i) {
        std::size_t bytes = target_size(settings[i]);
        /* Exactly the entry's room; a string entry of no length gets a
        ** block of no bytes, into which any store is caught. */
        // NOLINTNEXTLINE(clang-analyzer-optin.portability.UnixAPI): the empty block is meant
        void *target = std::malloc(bytes);
        FUZZ_CHECK(target != nullptr);
        std::memset(target, unset, bytes);
        table[i] = {settings[i].name, target, settings[i].max_length};
    }
    table[setting_count] = {nullptr, nullptr, 0};

    const auto slack = static_cast<std::uint32_t>(size % 3);
    slack_count = slack;
    std::int32_t taken = read_parameter_file(fuzz::temp_file(), table);
    std::string err = fuzz::take_messages(stderr);
    FUZZ_CHECK(fuzz::take_messages(stdout).empty());
    FUZZ_CHECK(slack_count == slack);

    if (taken == 1) {
        FUZZ_CHECK(err.empty() && loaded_size == 0 && token_cursor == nullptr);
    } else {
        FUZZ_CHECK(taken == 0);
        FUZZ_CHECK(loaded_size >= 0 && static_cast<std::size_t>(loaded_size) < size);
        FUZZ_CHECK(is_message(err, msg_bad_parameter_name, file_text) ||
                   is_message(err, msg_parameter_quotes, file_text));
    }
    for (std::size_t i = 0; i < setting_count; ++i) {
        if (settings[i].max_length != 0) {
            const auto *value = static_cast<const char *>(table[i].target);
            std::size_t bytes = target_size(settings[i]);
            FUZZ_CHECK(std::memchr(value, '"', bytes) == nullptr && std::memchr(value, '\0', bytes) == nullptr);
        }
        std::free(table[i].target);
    }
    loaded_size = 0;
    token_cursor = nullptr;
    slack_count = 0;
    return 0;
}
