/*
** dravik-diff: the patch script that turns one firmware image into
** another, one line per run of changed bytes.
**
**   dravik-diff [options] OLD NEW
**
** This driver reads the options (cli.h) and hands the run to the diff
** library (diff_run.h), which loads, compares and writes.  The exit
** status is 0 (the script was written), 1 (the pair was refused: nothing
** written) or 2 (an image could not be read or changed meanwhile, the
** script could not be written, memory ran out, or the options are wrong).
** The messages are UTF-8 English, on standard error.
*/
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "cli.h"
#include "diagnostics.h"
#include "diff_run.h"
#include "dravik_version.h"
#include "platform.h"
#include "script_scan.h"

namespace {

const char usage[] =
    "Usage: dravik-diff [options] OLD NEW\n"
    "Write the patch script that turns the image OLD into the image NEW: one\n"
    "patch line per run of changed bytes, in ascending order of location.\n"
    "\n"
    "  -o, --output SCRIPT  write the script to SCRIPT (all or nothing) instead of\n"
    "                       standard output\n"
    "      --base ADDR      the location of the images' first byte (hexadecimal,\n"
    "                       default 0)\n"
    "      --width N        at most N bytes on one line (1 to 65536, default 16)\n"
    "      --join N         join runs parted by at most N unchanged bytes (default 0)\n"
    "      --erased XX      take the bytes that NEW has past OLD's end as XX in OLD\n"
    "                       (hexadecimal; FF for erased flash)\n"
    "      --no-header      leave out the header comment\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 the script was written (also when the images are the same),\n"
    "1 NEW is shorter than OLD, or longer without --erased (nothing written),\n"
    "2 an image could not be read or changed meanwhile, the script could not be\n"
    "written, memory ran out, or wrong options.\n";

enum option_id { output, base, width, join, erased, no_header, help, version };

const cli_option options[] = {
    {"output", 'o', true},   {"base", 0, true},       {"width", 0, true},   {"join", 0, true},
    {"erased", 0, true},     {"no-header", 0, false}, {"help", 'h', false}, {"version", 0, false},
};

/* The decimal number `text` if it is one of at most `most`; else false. */
bool decimal(const std::string &text, std::uint64_t most, std::uint64_t *value)
{
    if (text.empty() || text.size() > 19)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    *value = v;
    return v <= most;
}

/* Take the option `given` into *r; false with *error set for a bad value. */
bool take(const cli_given &given, diff_request *r, bool *asked, std::string *error)
{
    const std::string &value = given.value;
    const char *from = value.data();
    std::uint64_t number = 0;
    switch (given.option) {
    case output:
        if (value.empty())
            *error = "option '" + given.spelt + "' needs a file name";
        r->output = value;
        break;
    case base:
        if (!parse_address(from, from + value.size(), &r->options.base))
            *error = "option '--base' takes a hexadecimal address, not '" + printable(value) + "'";
        break;
    case width:
        if (!decimal(value, 65536, &number) || number == 0)
            *error = "option '--width' takes a number of bytes from 1 to 65536, not '" + printable(value) + "'";
        r->options.width = static_cast<std::size_t>(number);
        break;
    case join:
        if (!decimal(value, UINT32_MAX, &number))
            *error = "option '--join' takes a number of bytes from 0 to 4294967295, not '" + printable(value) + "'";
        r->options.join = static_cast<std::size_t>(number);
        break;
    case erased:
        if (!parse_address(from, from + value.size(), &number) || number > 0xFF)
            *error = "option '--erased' takes a byte in hexadecimal (00 to FF), not '" + printable(value) + "'";
        r->options.erased = static_cast<int>(number);
        break;
    case no_header:
        r->options.header = false;
        break;
    case help:
    case version:
        asked[given.option - help] = true;
        break;
    }
    return error->empty();
}

/* The run that the command line asks for; its exit status. */
int run(int argc, char **argv)
{
    cli_line line;
    std::string error;
    bool read = read_command_line(argc, argv, options, sizeof options / sizeof options[0], &line, &error);
    diff_request r;
    bool asked[2] = {false, false}; /* --help, --version */
    std::string wrong;
    for (const cli_given &given : line.options)
        if (!take(given, &r, asked, &wrong))
            return usage_error(diff_program, wrong);
    if (!read)
        return usage_error(diff_program, error);
    if (asked[0]) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (asked[1]) {
        std::printf("%s %s\n", diff_program, DRAVIK_VERSION);
        return 0;
    }
    if (line.operands.size() != 2)
        return usage_error(diff_program, "two images are needed, OLD and NEW");
    r.old_name = line.operands[0];
    r.new_name = line.operands[1];
    try {
        return run_diff(stderr, stdout, r);
    } catch (const std::bad_alloc &) {
        diff_say(stderr, "out of memory");
        return 2;
    }
}

} // namespace

int main(int argc, char **argv)
{
    take_arguments(&argc, &argv);
    hold_own_console("Press a key to close this window.");
    consoles_take_utf8();
    /* A script sent to a closed pipe fails with a message instead of
    ** ending the run. */
    ignore_broken_pipes();
    binary_standard_streams();
    int status = run(argc, argv);
    std::fflush(stderr);
    return end_output(diff_program, status);
}
