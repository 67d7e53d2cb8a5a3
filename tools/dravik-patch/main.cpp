/*
** dravik-patch: apply patch scripts to a firmware image, each line
** verified byte by byte, and write the image all or nothing; or export a
** script's bytes at their addresses as Intel HEX or Motorola S-records.
**
**   dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]
**   dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp
**   dravik-patch --status [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]
**
** This driver reads the options (cli.h) and hands the run to the patch
** library (patch_run.h), which reads, verifies, reports and writes.  The
** exit status is 0 (written, or a clean dry run), 1 (a check found an
** error in a script, no line could be read, or a line failed: nothing
** written) or 2 (a file could not be read or written, changed or
** was cut short meanwhile, memory ran out, or the options are wrong).  The
** messages are UTF-8 English, on standard error, the checks' findings
** among them; the listing of the changes (--dry-run, -v) and the answers
** of --status, which has statuses of its own (patch_run.h), go to
** standard output, where a user pipes them to diff or a shell reads them.
*/
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "cli.h"
#include "diagnostics.h"
#include "dravik_version.h"
#include "patch_report.h"
#include "patch_run.h"
#include "platform.h"

namespace {

const char usage[] =
    "Usage: dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]\n"
    "       dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp\n"
    "       dravik-patch --status [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]\n"
    "Apply patch scripts to a firmware image, each line verified byte by byte,\n"
    "and write the image only when every line verifies; or export a script's\n"
    "bytes at their addresses.  A script named - is read from standard input.\n"
    "Every script is checked first, as dravik-check checks it: one in which a\n"
    "check finds an error is refused, with nothing written.  Several scripts\n"
    "are checked together too: a byte that lines of two scripts write with other\n"
    "bytes is a conflict, an error (a warning with the same bytes), unless the\n"
    "later line's old bytes are the earlier one's new bytes there (a chain).\n"
    "\n"
    "  -o, --output OUT   write the patched image to OUT instead of replacing IMAGE\n"
    "  -R, --restore      undo the scripts: put their old bytes back\n"
    "      --base ADDR    the address of the image's first byte (hexadecimal, default 0)\n"
    "      --force        write the lines that verify and skip the others (never\n"
    "                     a script in which a check finds an error), and replace\n"
    "                     an existing backup\n"
    "      --backup[=SUFFIX]\n"
    "                     keep IMAGE as it was as IMAGE.orig (IMAGE and SUFFIX)\n"
    "                     before replacing it; an existing backup is replaced\n"
    "                     only with --force\n"
    "      --dry-run      verify, report and list the changes, write nothing\n"
    "  -v, --verbose      list the changes of a run that writes too\n"
    "  -q, --quiet        tell only the errors: no listing, notes, warnings nor\n"
    "                     reports\n"
    "      --status       write nothing; say whether IMAGE holds each script\n"
    "                     applied, not applied or partly applied (which lines)\n"
    "      --export FMT   write the script's bytes as Intel HEX (ihex) or\n"
    "                     Motorola S-records (srec) to OUT\n"
    "      --encoding ENC\n"
    "                     how the script lines shown are decoded: auto (UTF-8\n"
    "                     where a line is valid UTF-8, else code page 1251; the\n"
    "                     default), utf-8 or cp1251\n"
    "      --color WHEN   colour the findings: auto (on a terminal whose TERM is\n"
    "                     not dumb, unless NO_COLOR is set; the default), always\n"
    "                     or never\n"
    "  -Wno-NAME          do not report the check NAME, nor refuse a script for it\n"
    "                     (-WNAME reports it again; see dravik-check --help)\n"
    "  -Werror            count the checks' warnings as errors\n"
    "  -h, --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "The changes are listed on standard output, one line for each patch line that\n"
    "changes the image: its address, the bytes there before and after (the first\n"
    "16 of a longer line and their count) and the script's line.\n"
    "\n"
    "Exit status: 0 written, nothing to write, or a clean dry run (with --force,\n"
    "also when lines were skipped), 1 a check found an error, no patch line\n"
    "could be read, or a line failed to verify (nothing written),\n"
    "2 a file could not be read or written or changed meanwhile, the backup could\n"
    "not be made or exists, memory ran out, or wrong options.\n"
    "With --status: 0 every script applied, 1 one not or partly applied, 2 a file\n"
    "could not be read, the checks found an error in a script, no patch line\n"
    "could be read from one or a line cannot be verified, or wrong options.\n";

enum option_id {
    output,
    restore,
    base,
    force,
    dry_run,
    export_to,
    help,
    version,
    encoding,
    warning,
    color,
    verbose,
    quiet,
    status,
    backup,
};

const cli_option options[] = {
    {"output", 'o', true}, {"restore", 'R', false}, {"base", 0, true},    {"force", 0, false},
    {"dry-run", 0, false}, {"export", 0, true},     {"help", 'h', false}, {"version", 0, false},
    {"encoding", 0, true},
    {nullptr, 'W', true},   {"color", 0, true}, {"verbose", 'v', false}, {"quiet", 'q', false},
    {"status", 0, false},   {"backup", 0, false, true},
};

/* Take the option `given` into *o; false with *error set for a bad value. */
bool take(const cli_given &given, patch_request *o, bool *asked, bool *status_asked, std::string *error)
{
    const std::string &value = given.value;
    switch (given.option) {
    case output:
        if (value.empty())
            *error = "option '" + given.spelt + "' needs a file name";
        o->output = value;
        break;
    case base:
        if (!parse_address(value.data(), value.data() + value.size(), &o->base))
            *error = "option '--base' takes a hexadecimal address, not '" + printable(value) + "'";
        break;
    case export_to:
        o->format = value == "ihex" ? export_format::ihex : value == "srec" ? export_format::srec : export_format::none;
        if (o->format == export_format::none)
            *error = "unknown export format '" + printable(value) + "' (ihex or srec)";
        break;
    case restore:
        o->restore = true;
        break;
    case force:
        o->force = true;
        break;
    case dry_run:
        o->dry_run = true;
        break;
    case verbose:
        o->verbose = true;
        break;
    case quiet:
        o->quiet = true;
        break;
    case status:
        *status_asked = true;
        break;
    case backup:
        o->backup = given.valued ? value : ".orig";
        if (o->backup.empty())
            *error = "option '--backup=' needs a suffix";
        else if (o->backup.find_first_of(path_separators) != std::string::npos)
            *error = "the backup's suffix '" + printable(value) + "' holds a path separator";
        break;
    case encoding:
        read_encoding(value, &o->encoding, error);
        break;
    case help:
    case version:
        asked[given.option - help] = true;
        break;
    case warning:
        take_warning_option(value, &o->checks, error);
        break;
    case color: {
        colour_choice choice = colour_choice::automatic;
        if (read_colour(value, &choice, error))
            choose_colour(choice);
        break;
    }
    }
    return error->empty();
}

/* What does not go with --status in `o` (it writes nothing and judges
** each script alone, in apply mode), or "". */
std::string status_misfit(const patch_request &o)
{
    const struct {
        bool given;
        const char *spelt;
    } others[] = {{!o.output.empty(), "-o"}, {o.format != export_format::none, "--export"},
                  {o.dry_run, "--dry-run"},   {o.force, "--force"},
                  {o.restore, "-R"},          {o.verbose, "-v"},
                  {!o.backup.empty(), "--backup"}};
    for (const auto &other : others)
        if (other.given)
            return std::string(other.spelt) + " does not go with --status";
    return o.operands.size() < 2 ? "an image and at least one script are needed" : "";
}

/* What is missing or does not go together in a request (`status`: one
** for --status), or "". */
std::string misfit(const patch_request &o, bool status)
{
    if (o.quiet && o.verbose)
        return "-q does not go with -v";
    if (status)
        return status_misfit(o);
    /* With -o the image is not replaced: there is nothing to back up, and
    ** a user who asks for a backup there is told so rather than left to
    ** find none. */
    if (!o.backup.empty() && !o.output.empty() && o.format == export_format::none)
        return "--backup does not go with -o: the image is not replaced";
    if (o.format == export_format::none)
        return o.operands.size() < 2 ? "an image and at least one script are needed" : "";
    if (!o.backup.empty())
        return "--backup does not go with --export";
    if (o.output.empty())
        return "--export needs -o OUT";
    if (o.operands.size() != 1)
        return "--export takes one script";
    return o.force ? "--force does not go with --export" : "";
}

/* The run that the command line asks for; its exit status. */
int run(int argc, char **argv)
{
    cli_line line;
    std::string error;
    bool read = read_command_line(argc, argv, options, sizeof options / sizeof options[0], &line, &error);
    patch_request o;
    bool asked[2] = {false, false}; /* --help, --version */
    bool status_asked = false;
    std::string wrong;
    for (const cli_given &given : line.options)
        if (!take(given, &o, asked, &status_asked, &wrong))
            return usage_error(patch_program, wrong);
    if (!read)
        return usage_error(patch_program, error);
    if (asked[0]) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (asked[1]) {
        std::printf("%s %s\n", patch_program, DRAVIK_VERSION);
        return 0;
    }
    o.operands = std::move(line.operands);
    std::string misfits = misfit(o, status_asked);
    if (!misfits.empty())
        return usage_error(patch_program, misfits);
    try {
        if (status_asked)
            return run_status(stderr, stdout, o);
        return o.format != export_format::none ? run_export(stderr, o) : run_patch(stderr, o, stdout);
    } catch (const std::bad_alloc &) {
        say(stderr, "out of memory");
        return 2;
    }
}

} // namespace

int main(int argc, char **argv)
{
    take_arguments(&argc, &argv);
    hold_own_console("Press a key to close this window.");
    consoles_take_utf8();
    /* A report to a closed pipe fails instead of ending the run before the
    ** image is written. */
    ignore_broken_pipes();
    binary_standard_streams();
    static char error_buffer[65536];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    int status = end_output(patch_program, run(argc, argv));
    /* A report that cannot be written has nowhere to be told. */
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0)
        status = 2;
    return status;
}
