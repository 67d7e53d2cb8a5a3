/*
** The output name of a script (output_name.h), which dravik saves under
** and the web page downloads under.
*/
#include "output_name.h"

#include "platform.h"

namespace {

/* The number of bytes that the last `count` characters of `name` take,
** or npos when it has fewer after `start`.  On Windows a name that its
** own code page could hold gives the output name it always did. */
std::size_t last_characters(const std::string &name, std::size_t start, std::size_t count)
{
    std::size_t at = name.size();
    for (std::size_t seen = 0; seen < count; ++seen) {
        do {
            if (at == start)
                return std::string::npos;
            --at;
        } while (names_are_utf8 && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80 && at > start);
    }
    return name.size() - at;
}

} // namespace

std::string output_name(const char *script)
{
    std::string name = script;
    std::size_t slash = name.find_last_of(path_separators);
    std::size_t last = last_characters(name, slash == std::string::npos ? 0 : slash + 1, 4);
    if (last == std::string::npos)
        return name + ".bin";
    return name.replace(name.size() - last, last, ".bin");
}
