/*
** dravik-check: tell, before anything is flashed, where a patch script
** will not do what it says.
**
**   dravik-check [options] file.vkp [file2.vkp ...]
**
** With --together the scripts are also checked as patches of one image:
** every byte that lines of two of them write is a conflict (check_together.h),
** told on the later script's line.  Every finding of every file is
** written on standard output in the form compilers use (or as JSON
** Lines, as one SARIF log, or inside an annotated listing), and a summary
** line per file on standard error; comments in the scripts may silence
** checks (script_directive.h).  Exit status: 0 when no file
** has an error (warnings count only under -Werror), 1 when some file has
** one, 2 when a file could not be read or the options are wrong.  With
** --fix the mechanical findings of each script are fixed in it first
** (check_fix.h), or shown as a diff with --dry-run.
*/
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "check_rules.h"
#include "check_run.h"
#include "cli.h"
#include "diagnostics.h"
#include "dravik_version.h"
#include "platform.h"

namespace {

const char usage[] =
    "usage: dravik-check [options] file.vkp [file2.vkp ...]\n"
    "       dravik-check --fix [--dry-run] [options] file.vkp [file2.vkp ...]\n"
    "\n"
    "Tells where a patch script will not do what it says: every line that\n"
    "dravik will not read as its writer meant, by file, line and column.\n"
    "A file named - is read from standard input.\n"
    "\n"
    "A comment line '; dravik-check disable=NAME[,NAME...]' silences those\n"
    "checks on the next patch line, '; dravik-check disable-file=NAME[,...]'\n"
    "in the whole file; either is read only where dravik reads a comment (the\n"
    "first line, or directly after a patch line).\n"
    "\n"
    "options:\n"
    "  -Wno-NAME        do not report the check NAME (-WNAME reports it again)\n"
    "  -Werror          count warnings as errors\n"
    "  --listing        an annotated listing of each script: every line, what\n"
    "                   dravik does with it and the bytes it yields in apply and\n"
    "                   restore mode, with the findings under the lines they name\n"
    "  --format=json    the findings as JSON Lines, one object each, and a\n"
    "                   summary object last (not with --listing)\n"
    "  --format=text    the findings in the compilers' form (the default)\n"
    "  --format=sarif   one SARIF 2.1.0 log of the whole run, for code-scanning\n"
    "                   services (not with --listing)\n"
    "  --together       check the scripts also as patches of one image: a byte\n"
    "                   that lines of two scripts write is a conflict, an error\n"
    "                   with other bytes, a warning with the same ones, and a\n"
    "                   note where the later script's old bytes are the earlier\n"
    "                   one's new bytes (a chain: it applies after it)\n"
    "  --color=WHEN     colour the findings and the listing: auto (on a terminal\n"
    "                   whose TERM is not dumb, unless NO_COLOR is set; the\n"
    "                   default), always or never\n"
    "  --encoding=ENC   how the script lines shown are decoded: auto (UTF-8\n"
    "                   where a line is valid UTF-8, else code page 1251; the\n"
    "                   default), utf-8 or cp1251\n"
    "  -q, --quiet      no summary line per file on standard error\n"
    "  --max-findings=N show at most N findings per file (default 1000; 0: all),\n"
    "                   and say on standard error how many more there were\n"
    "  --fix            fix the mechanical findings (those that show a fix-it)\n"
    "                   in each script first, rewriting it whole, and tell what\n"
    "                   was fixed; then check it as usual (not standard input)\n"
    "  --dry-run        with --fix: write the fixes as a unified diff on\n"
    "                   standard output instead (patch -p1 applies it), and\n"
    "                   nothing else; status 1 when a script would change\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "exit status: 0 no file has an error, 1 some file has one, 2 a file could\n"
    "not be read (or, with --fix, saved), memory ran out, standard output could\n"
    "not be written, or an option is wrong.\n"
    "\n"
    "checks:\n";


/* The run's request, and the two questions that the driver answers. */
struct options : check_request {
    bool help = false;
    bool version = false;
};

/* The usage text with the list of checks; false, with errno set, when it
** could not be written (it is larger than the stream's buffer, so that a
** write fails before the last flush). */
bool print_usage()
{
    std::string text = usage;
    char line[1024];
    for (int i = 0; i < check_kind_count; ++i) {
        const check_kind &k = check_kinds[i];
        std::snprintf(line, sizeof line, "  %-18s %-7s ", k.name, severity_name(k.level));
        text += line + std::string(k.meaning) + "\n";
        if (*k.fix != '\0') {
            std::snprintf(line, sizeof line, "  %-18s %-7s fix: ", "", "");
            text += line + std::string(k.fix) + "\n";
        }
    }
    return std::fputs(text.c_str(), stdout) != EOF;
}

const char program[] = "dravik-check";

enum option_id { listing, format, quiet, help, version, warning, max_findings, encoding, together, color, fix, dry_run };

const cli_option option_table[] = {
    {"listing", 0, false}, {"format", 0, true},     {"quiet", 'q', false},       {"help", 'h', false},
    {"version", 0, false}, {nullptr, 'W', true}, {"max-findings", 0, true}, {"encoding", 0, true},
    {"together", 0, false}, {"color", 0, true}, {"fix", 0, false}, {"dry-run", 0, false},
};


/* Take the option `given` into *o; false with *error set for a bad value. */
bool take(const cli_given &given, options *o, std::string *error)
{
    const std::string &value = given.value;
    switch (given.option) {
    case listing:
        o->listing = true;
        break;
    case format:
        if (value != "json" && value != "text" && value != "sarif")
            *error = "unknown format '" + printable(value) + "' (text, json or sarif)";
        o->form = value == "json" ? output_form::json : value == "sarif" ? output_form::sarif : output_form::text;
        break;
    case color: {
        colour_choice choice = colour_choice::automatic;
        if (read_colour(value, &choice, error))
            choose_colour(choice);
        break;
    }
    case quiet:
        o->quiet = true;
        break;
    case together:
        o->together = true;
        break;
    case fix:
        o->fix = true;
        break;
    case dry_run:
        o->dry_run = true;
        break;
    case encoding:
        read_encoding(value, &o->encoding, error);
        break;
    case help:
        o->help = true;
        break;
    case version:
        o->version = true;
        break;
    case max_findings: {
        char *end = nullptr;
        errno = 0;
        unsigned long long n = value.empty() || value[0] < '0' || value[0] > '9'
                                   ? 0
                                   : std::strtoull(value.c_str(), &end, 10);
        if (end == nullptr || *end != '\0' || errno != 0 || n > SIZE_MAX - kept_beyond_shown)
            *error = "option '--max-findings' takes a number, not '" + printable(value) + "'";
        o->max_findings = static_cast<std::size_t>(n);
        break;
    }
    case warning:
        take_warning_option(value, &o->checks, error);
        break;
    }
    return error->empty();
}

/* Read the command line into *o; false with *error set when it is wrong
** (the run then ends with status 2).  The whole line is read before
** --help or --version is answered, so that a wrong one is told even then;
** the files are needed only when neither is asked for. */
bool parse(int argc, char **argv, options *o, std::string *error)
{
    cli_line line;
    bool read = read_command_line(argc, argv, option_table, sizeof option_table / sizeof option_table[0], &line,
                                  error);
    std::string wrong;
    for (const cli_given &given : line.options)
        if (!take(given, o, &wrong)) {
            *error = wrong;
            return false;
        }
    if (!read)
        return false;
    o->files = std::move(line.operands);
    if (o->help || o->version)
        return true;
    if (o->listing && o->form != output_form::text)
        *error = std::string("--listing and --format=") + (o->form == output_form::json ? "json" : "sarif") +
                 " cannot be used together";
    else if (o->dry_run && !o->fix)
        *error = "--dry-run shows what --fix would change: use it with --fix";
    else if (o->dry_run && (o->listing || o->form != output_form::text))
        *error = "--fix --dry-run shows a diff, not --listing or --format=json or sarif";
    else if (o->fix && std::find(o->files.begin(), o->files.end(), "-") != o->files.end())
        *error = "--fix rewrites scripts in place, and standard input (-) cannot be";
    else if (o->files.empty())
        *error = "no script named";
    return error->empty();
}

/* The run that the command line asks for; its exit status. */
int run(int argc, char **argv)
{
    options o;
    std::string error;
    if (!parse(argc, argv, &o, &error))
        return usage_error(program, error);
    if (o.help) {
        return print_usage() ? 0 : output_lost(program, errno);
    }
    if (o.version) {
        std::printf("%s %s\n", program, DRAVIK_VERSION);
        return 0;
    }

    o.tool_version = DRAVIK_VERSION;
    int status = run_checks(stdout, stderr, o, o.form == output_form::text && colour_wanted(stdout));
    return status < 0 ? output_lost(program, errno) : status;
}

} // namespace

int main(int argc, char **argv)
{
    take_arguments(&argc, &argv);
    hold_own_console("Press a key to close this window.");
    consoles_take_utf8();
    binary_standard_streams();
    int status = 2;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: out of memory\n", program);
    }
    return end_output(program, status);
}
