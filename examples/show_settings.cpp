/*
** show_settings: read the link settings of a handset from a parameter file
** and print them, one per line.
**
**     show_settings handset.par
**
** Exits with 0 and the settings on standard output when every line of the
** file was taken; with 1 when the file could not be read or a line was
** rejected (read_parameter_file has then said why on standard error, in
** code page 1251); with 2 without a file name.  Numbers that the file does
** not give keep the defaults below.
*/
#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <dravik/textlib.h>

int main(int argc, char **argv)
{
#if defined(_WIN32)
    /* The library's messages are bytes, and so is this program's output:
    ** in binary mode a "\n" stays one LF on Windows too. */
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    if (argc != 2) {
        std::fputs("usage: show_settings FILE\n", stderr);
        return 2;
    }

    std::int32_t port = 1;
    std::int32_t speed = 9600;
    std::int32_t timeout = 5;
    /* A string value is copied without a terminating zero, over whatever
    ** the buffer held: zero-filled buffers one byte longer than the
    ** longest value stay C strings.  (A later, shorter value for the same
    ** setting would leave the tail of the earlier one.) */
    char model[16 + 1] = {};
    char folder[64 + 1] = {};
    const parameter_entry settings[] = {
        {"PORT", &port, 0},
        {"SPEED", &speed, 0},
        {"TIMEOUT", &timeout, 0},
        {"MODEL", model, sizeof model - 1},
        {"FOLDER", folder, sizeof folder - 1},
        {nullptr, nullptr, 0},
    };

    if (read_parameter_file(argv[1], settings) != 1)
        return 1;
    std::printf("port     %d\n", static_cast<int>(port));
    std::printf("speed    %d\n", static_cast<int>(speed));
    std::printf("timeout  %d s\n", static_cast<int>(timeout));
    std::printf("model    %s\n", model[0] != '\0' ? model : "(not given)");
    std::printf("folder   %s\n", folder[0] != '\0' ? folder : ".");
    return 0;
}
