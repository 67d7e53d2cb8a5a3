/*
** dravik: turn patch scripts into the raw bytes they put in place.
**
**   dravik [0] file.vkp [file2.vkp ...]
**
** Each script is loaded whole, converted in place and saved under its own
** name with the last four characters replaced by ".bin".  A first argument
** that begins with '0' selects restore mode: the old fields are written,
** which is what undoing the patch puts back.  Exit status: 0 when every
** script was converted and saved, 1 after the usage text, 2 when a script
** could not be loaded (or changed while it was read; the run stops at that
** script), 3 when some output could not be written (it was reported, and
** the run went on with the later scripts).
*/
#include <cstdio>
#include <string>

#include "convert.h"
#include "messages.h"
#include "platform.h"
#include "script_load.h"
#include "wholefile.h"

namespace {

/* The output name of a script: its last four characters become ".bin".
** When the script's own file name, after its last '/' (on Windows also
** after a backslash or a drive's colon), is shorter than four characters,
** ".bin" is appended instead, so that the rule never reaches into the name
** of a directory ("patches/fix" gives "patches/fix.bin", not "patches.bin"). */
std::string output_name(const char *script)
{
    std::string name = script;
    std::size_t slash = name.find_last_of(path_separators);
    std::size_t own = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    if (own < 4)
        return name + ".bin";
    return name.replace(name.size() - 4, 4, ".bin");
}

/* Report a saved output.  A report that cannot be written (standard output
** is a closed pipe, or a full disk) is dropped: the output is on disk. */
void report_created(const std::string &name)
{
    std::printf(msg_file_created, name.c_str());
    if (std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    binary_standard_streams();
    /* A report or the usage text written to a closed pipe fails instead of
    ** ending the run. */
    ignore_broken_pipes();
    if (argc < 2) {
        std::fputs(usage_text, stdout);
        return 1;
    }
    patch_mode mode = argv[1][0] == '0' ? patch_mode::restore : patch_mode::apply;
    slack_count = 4;

    int status = 0;
    for (char **script = argv + (mode == patch_mode::restore ? 2 : 1); *script != nullptr; ++script) {
        char *block = load_script(*script);
        if (block == nullptr)
            return 2;
        std::size_t count = 0;
        if (!convert_script(block, mode, *script, &count)) {
            release_script(block);
            return 2;
        }
        const std::string name = output_name(*script);
        if (save_whole_file(name.c_str(), block, count) == 0)
            report_created(name);
        else
            status = 3;
        release_script(block);
    }
    return status;
}
