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
#include "convert_save.h"
#include "messages.h"
#include "output_name.h"
#include "platform.h"
#include "script_load.h"
#include "wholefile.h"

namespace {

/* Report a saved output.  A report that cannot be written (standard output
** is a closed pipe, or a full disk) is dropped: the output is on disk. */
void report_created(const std::string &name)
{
    write_message(stdout, msg_file_created, 1251, name.c_str());
    if (std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    take_arguments(&argc, &argv);
    /* "Press a key to close the window." */
    hold_own_console("\u041D\u0430\u0436\u043C\u0438\u0442\u0435 \u043A\u043B\u0430\u0432\u0438\u0448\u0443, "
                     "\u0447\u0442\u043E\u0431\u044B \u0437\u0430\u043A\u0440\u044B\u0442\u044C "
                     "\u043E\u043A\u043D\u043E.");
    binary_standard_streams();
    /* A report or the usage text written to a closed pipe fails instead of
    ** ending the run. */
    ignore_broken_pipes();
    if (argc < 2) {
        write_message(stdout, usage_text, 866, nullptr);
        return 1;
    }
    patch_mode mode = argv[1][0] == '0' ? patch_mode::restore : patch_mode::apply;
    slack_count = 4;

    /* The removal of a save's new file by a signal is put in place once
    ** for all the saves, not around each one. */
    guard_saves();
    int status = 0;
    for (char **script = argv + (mode == patch_mode::restore ? 2 : 1); *script != nullptr; ++script) {
        char *block = load_script(*script);
        if (block == nullptr) {
            status = 2;
            break;
        }
        const std::string name = output_name(*script);
        const convert_saved saved = convert_and_save(block, mode, *script, name.c_str());
        release_script(block);
        if (saved == convert_saved::refused) {
            status = 2;
            break;
        }
        if (saved == convert_saved::saved)
            report_created(name);
        else
            status = 3;
    }
    end_guarded_saves();
    return status;
}
