/*
** dravik: turn patch scripts into the raw bytes they put in place.
**
**   dravik [0] file.vkp [file2.vkp ...]
**
** Each script is loaded whole, converted in place and saved under its own
** name with the last four characters replaced by ".bin".  A first argument
** that begins with '0' selects restore mode: the old fields are written,
** which is what undoing the patch puts back.  Exit status: 0 when every
** script was handled (an output that could not be written is reported and
** skipped), 1 after the usage text, 2 when a script could not be loaded;
** the run stops at that script.
*/
#include <cstdio>
#include <cstring>

#include "convert.h"
#include "messages.h"
#include "script_load.h"
#include "wholefile.h"

namespace {

/* Longest name that cannot take ".bin" over its last four characters,
** with ".bin" and the zero after it. */
constexpr std::size_t short_name_room = 3 + 4 + 1;

/* Turn the script name into the output name: its last four characters
** become ".bin", in place, so the name keeps its length.  A name of fewer
** than four characters gets ".bin" appended in `room` instead; nothing is
** ever written before the start of the name. */
const char *output_name(char *name, char (&room)[short_name_room])
{
    std::size_t length = std::strlen(name);
    if (length < 4) {
        std::memcpy(room, name, length);
        std::memcpy(room + length, ".bin", 5);
        return room;
    }
    std::memcpy(name + length - 4, ".bin", 4);
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    patch_mode mode = argv[1][0] == '0' ? patch_mode::restore : patch_mode::apply;
    slack_count = 4;

    for (char **script = argv + (mode == patch_mode::restore ? 2 : 1); *script != nullptr; ++script) {
        char *block = load_script(*script);
        if (block == nullptr)
            return 2;
        std::size_t count = 0;
        if (!convert_script(block, mode, *script, &count)) {
            release_script(block);
            return 2;
        }
        char room[short_name_room];
        const char *name = output_name(*script, room);
        if (save_whole_file(name, block, count) == 0) {
            std::printf(msg_file_created, name);
            std::fflush(stdout);
        }
        release_script(block);
    }
    return 0;
}
