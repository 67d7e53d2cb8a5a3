/*
** dravik-check: tell, before anything is flashed, where a patch script
** will not do what it says.
**
**   dravik-check [options] file.vkp [file2.vkp ...]
**
** With --together the scripts are also checked as patches of one image:
** every byte that lines of two of them write is a conflict (check_together.h),
** told on the later script's line.  Every finding of every file is written on standard output in the form
** compilers use (or as JSON Lines, or inside an annotated listing), and a
** summary line per file on standard error.  Exit status: 0 when no file
** has an error (warnings count only under -Werror), 1 when some file has
** one, 2 when a file could not be read or the options are wrong.
*/
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "check_listing.h"
#include "check_rules.h"
#include "check_together.h"
#include "cli.h"
#include "diagnostics.h"
#include "file_read.h"
#include "dravik_version.h"
#include "platform.h"

namespace {

const char usage[] =
    "usage: dravik-check [options] file.vkp [file2.vkp ...]\n"
    "\n"
    "Tells where a patch script will not do what it says: every line that\n"
    "dravik will not read as its writer meant, by file, line and column.\n"
    "A file named - is read from standard input.\n"
    "\n"
    "options:\n"
    "  -Wno-NAME        do not report the check NAME (-WNAME reports it again)\n"
    "  -Werror          count warnings as errors\n"
    "  --listing        an annotated listing of each script: every line, what\n"
    "                   dravik does with it and the bytes it yields in apply and\n"
    "                   restore mode, with the findings under the lines they name\n"
    "  --format=json    the findings as JSON Lines, one object each (not with\n"
    "                   --listing)\n"
    "  --format=text    the findings in the compilers' form (the default)\n"
    "  --together       check the scripts also as patches of one image: a byte\n"
    "                   that lines of two scripts write is a conflict, an error\n"
    "                   with other bytes, a warning with the same ones, and a\n"
    "                   note where the later script's old bytes are the earlier\n"
    "                   one's new bytes (a chain: it applies after it)\n"
    "  --encoding=ENC   how the script lines shown are decoded: auto (UTF-8\n"
    "                   where a line is valid UTF-8, else code page 1251; the\n"
    "                   default), utf-8 or cp1251\n"
    "  -q, --quiet      no summary line per file on standard error\n"
    "  --max-findings=N show at most N findings per file (default 1000; 0: all),\n"
    "                   and say on standard error how many more there were\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "\n"
    "exit status: 0 no file has an error, 1 some file has one, 2 a file could\n"
    "not be read or an option is wrong.\n"
    "\n"
    "checks:\n";

struct options {
    bool listing = false;
    bool json = false;
    bool quiet = false;
    bool together = false;
    check_options checks;
    bool help = false;
    bool version = false;
    std::size_t max_findings = 1000;
    text_encoding encoding = text_encoding::automatic;
    std::vector<std::string> files;
};

void print_usage()
{
    std::fputs(usage, stdout);
    for (int i = 0; i < check_kind_count; ++i) {
        const check_kind &k = check_kinds[i];
        std::printf("  %-18s %-7s %s\n", k.name, severity_name(k.level), k.meaning);
        if (*k.fix != '\0')
            std::printf("  %-18s %-7s fix: %s\n", "", "", k.fix);
    }
}

const char program[] = "dravik-check";

enum option_id { listing, format, quiet, help, version, warning, max_findings, encoding, together };

const cli_option option_table[] = {
    {"listing", 0, false}, {"format", 0, true},     {"quiet", 'q', false},       {"help", 'h', false},
    {"version", 0, false}, {nullptr, 'W', true}, {"max-findings", 0, true}, {"encoding", 0, true},
    {"together", 0, false},
};

/* Findings kept by the checks past the number shown, for the ones that
** a filter then leaves out (another on their line, the same one in both
** walks, a check turned off). */
constexpr std::size_t kept_beyond_shown = 256;

/* Take the option `given` into *o; false with *error set for a bad value. */
bool take(const cli_given &given, options *o, std::string *error)
{
    const std::string &value = given.value;
    switch (given.option) {
    case listing:
        o->listing = true;
        break;
    case format:
        if (value != "json" && value != "text")
            *error = "unknown format '" + printable(value) + "' (text or json)";
        o->json = value == "json";
        break;
    case quiet:
        o->quiet = true;
        break;
    case together:
        o->together = true;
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
    if (o->listing && o->json)
        *error = "--listing and --format=json cannot be used together";
    else if (o->files.empty())
        *error = "no script named";
    return error->empty();
}

/* The whole of file `name` ("-": standard input) in *bytes, read as
** dravik reads a script; false with errno set when it cannot be read. */
bool read_file(const std::string &name, std::string *bytes)
{
    int fd = name == "-" ? 0 : open_input(name.c_str());
    if (fd < 0)
        return false;
    file_facts facts;
    int error = !describe_open_file(fd, &facts) ? errno : facts.directory ? EISDIR : 0;
    std::size_t length = 0;
    char *block = error == 0 ? read_open_file_quietly(fd, 0, &length, &error) : nullptr;
    if (block != nullptr) {
        /* Room made first, and backed by huge pages where it can be, so
        ** that the copy faults in few pages. */
        bytes->reserve(length);
        advise_huge_pages(&(*bytes)[0], bytes->capacity());
        bytes->assign(block, length);
        std::free(block);
    }
    if (fd != 0)
        close_file(fd);
    errno = error;
    return error == 0;
}

std::string counted(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

/* A file's name as its messages give it. */
std::string shown(const std::string &file) { return file == "-" ? "<stdin>" : file; }

/* Read `file` and run the checks over it into *script, keeping `keep`
** findings of each check (0: all); false, with the failure told and
** *status 2, when it cannot be read. */
bool check_file(const std::string &file, std::size_t keep, checked_script *script, int *status)
{
    std::string text;
    if (!read_file(file, &text)) {
        if (errno == ENOMEM)
            throw std::bad_alloc();
        std::fprintf(stderr, "dravik-check: cannot read %s: %s\n", shown(file).c_str(),
                     errno == EISDIR ? "it is a directory" : std::strerror(errno));
        *status = 2;
        return false;
    }
    *script = check_script(std::move(text), keep);
    return true;
}

/* Tell what the checks found in `script`, named `shown_name`: the
** findings that the options leave on standard output, how many more there
** were and the summary on standard error.  *status becomes 1 for an
** error where it was 0; false, with errno set, when standard output could
** not be written. */
bool tell_file(const std::string &shown_name, checked_script *checked, const options &o, bool colour, int *status)
{
    checked_script &script = *checked;
    shown_findings kept = filter_findings(std::move(script.findings), o.checks);
    std::vector<diagnostic> &shown = kept.findings;
    std::size_t errors = kept.errors;
    std::size_t warnings = kept.warnings;
    std::size_t notes = kept.notes;
    /* Past the limit findings are counted, as found, and not shown. */
    std::size_t more = 0;
    for (int i = 0; i < check_kind_count; ++i) {
        const check_kind &k = check_kinds[i];
        std::size_t n = script.unkept[i];
        if (n == 0 || std::find(o.checks.off.begin(), o.checks.off.end(), k.name) != o.checks.off.end())
            continue;
        more += n;
        severity level = k.level == severity::warning && o.checks.warnings_are_errors ? severity::error : k.level;
        (level == severity::error ? errors : level == severity::warning ? warnings : notes) += n;
    }
    if (o.max_findings != 0 && shown.size() > o.max_findings) {
        more += shown.size() - o.max_findings;
        shown.resize(o.max_findings);
    }

    if (o.listing) {
        print_listing(stdout, shown_name, script, shown, colour, o.encoding);
    } else {
        for (const diagnostic &d : shown) {
            if (o.json)
                std::fputs(json_diagnostic(shown_name, script.lines, d).c_str(), stdout);
            else
                print_diagnostic(stdout, shown_name, script.text, script.lines, d, colour, o.encoding);
        }
    }
    if (std::fflush(stdout) != 0)
        return false;

    if (more != 0)
        std::fprintf(stderr, "%s: %s not shown (--max-findings=%zu; 0 shows all)\n", shown_name.c_str(),
                     counted(more, "more finding", "more findings").c_str(), o.max_findings);
    if (!o.quiet) {
        std::size_t patch_lines = 0;
        for (const scan_step &s : script.apply.steps)
            if (s.role == scan_role::patch && s.colon < script.text.size() && script.text[s.colon] == ':')
                ++patch_lines;
        std::string summary = shown_name + ": " + counted(patch_lines, "patch line", "patch lines") + ", " +
                              counted(script.apply.bytes.size(), "byte", "bytes") + " (apply), " +
                              counted(script.restore.bytes.size(), "byte", "bytes") + " (restore), " +
                              counted(errors, "error", "errors") + ", " + counted(warnings, "warning", "warnings");
        if (notes != 0)
            summary += ", " + counted(notes, "note", "notes");
        std::fprintf(stderr, "%s\n", summary.c_str());
    }
    if (errors != 0 && *status == 0)
        *status = 1;
    return true;
}
/* The run that the command line asks for; its exit status. */
int run(int argc, char **argv)
{
    options o;
    std::string error;
    if (!parse(argc, argv, &o, &error))
        return usage_error(program, error);
    if (o.help) {
        print_usage();
        return 0;
    }
    if (o.version) {
        std::printf("%s %s\n", program, DRAVIK_VERSION);
        return 0;
    }

    const bool colour = !o.json && colour_wanted(stdout);
    const std::size_t keep = o.max_findings == 0 ? 0 : o.max_findings + kept_beyond_shown;
    int status = 0;
    if (!o.together) {
        for (const std::string &file : o.files) {
            checked_script script;
            if (check_file(file, keep, &script, &status) && !tell_file(shown(file), &script, o, colour, &status))
                return output_lost(program, errno);
        }
        return status;
    }
    /* Together: every script read and checked first, then swept with the
    ** others, then told in the order given. */
    std::vector<checked_script> scripts(o.files.size());
    std::vector<together_script> read;
    std::vector<std::size_t> index; /* by script read, its file */
    for (std::size_t f = 0; f < o.files.size(); ++f)
        if (check_file(o.files[f], keep, &scripts[f], &status)) {
            read.push_back({shown(o.files[f]), &scripts[f]});
            index.push_back(f);
        }
    std::vector<together_line> lines;
    for (std::size_t r = 0; r < read.size(); ++r)
        add_together_lines(*read[r].checked, static_cast<std::uint32_t>(r), &lines);
    together_options to;
    to.keep = keep;
    together_findings conflicts = check_together(read, lines, to);
    const auto conflict = static_cast<std::size_t>(find_check("conflict") - check_kinds);
    for (std::size_t r = 0; r < read.size(); ++r) {
        checked_script &script = scripts[index[r]];
        merge_findings(&script.findings, std::move(conflicts.findings[r]));
        script.unkept[conflict] += conflicts.unkept[r];
        if (!tell_file(read[r].name, &script, o, colour, &status))
            return output_lost(program, errno);
    }
    return status;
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
