/*
** dravik-patch: apply patch scripts to a firmware image, each line
** verified byte by byte, and write the image all or nothing; or export a
** script's bytes at their addresses as Intel HEX or Motorola S-records.
**
**   dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]
**   dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp
**
** This driver reads the options and hands the run to the patch
** library (patch_run.h), which reads, verifies, reports and writes.  The
** exit status is 0 (written, or a clean dry run), 1 (a line failed:
** nothing written) or 2 (a file could not be read or written, changed or
** was cut short meanwhile, memory ran out, or the options are wrong).  The
** messages are UTF-8 English, on standard error.
*/
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "diagnostics.h"
#include "dravik_version.h"
#include "patch_report.h"
#include "patch_run.h"
#include "platform.h"

namespace {

const char usage[] =
    "Usage: dravik-patch [options] IMAGE SCRIPT.vkp [SCRIPT2.vkp ...]\n"
    "       dravik-patch --export ihex|srec -o OUT [options] SCRIPT.vkp\n"
    "Apply patch scripts to a firmware image, each line verified byte by byte,\n"
    "and write the image only when every line verifies; or export a script's\n"
    "bytes at their addresses.\n"
    "\n"
    "  -o, --output OUT   write the patched image to OUT instead of replacing IMAGE\n"
    "  -R, --restore      undo the scripts: put their old bytes back\n"
    "      --base ADDR    the address of the image's first byte (hexadecimal, default 0)\n"
    "      --force        write the lines that verify and skip the others\n"
    "      --dry-run      verify and report, write nothing\n"
    "      --export FMT   write the script's bytes as Intel HEX (ihex) or\n"
    "                     Motorola S-records (srec) to OUT\n"
    "  -h, --help         show this text and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 written, nothing to write, or a clean dry run (with --force,\n"
    "also when lines were skipped), 1 a line failed to verify (nothing written),\n"
    "2 a file could not be read or written or changed meanwhile, memory ran out,\n"
    "or wrong options.\n";

struct options {
    patch_request request;
    bool help = false;
    bool version = false;
};

/* The value of an option that takes one: the rest of its argument after
** '=' (long) or after the letter (short), else the next argument.  False
** with *error set when there is none. */
bool option_value(const char *name, const char *attached, int argc, char **argv, int *i, std::string *value,
                  std::string *error)
{
    if (attached != nullptr) {
        *value = attached;
        return true;
    }
    if (*i + 1 >= argc) {
        *error = std::string("option '") + name + "' needs a value";
        return false;
    }
    *value = argv[++*i];
    return true;
}

/* Apply the option `name` (its value, if it takes one, as option_value
** finds it).  False with *error set for an unknown option or a bad value. */
bool take_option(const std::string &name, const char *attached, int argc, char **argv, int *i, options *o,
                 std::string *error)
{
    bool takes_value = name == "-o" || name == "--output" || name == "--base" || name == "--export";
    if (!takes_value && attached != nullptr) {
        *error = "option '" + name + "' takes no value";
        return false;
    }
    std::string value;
    if (takes_value && !option_value(name.c_str(), attached, argc, argv, i, &value, error))
        return false;
    if (name == "-o" || name == "--output") {
        if (value.empty()) {
            *error = "option '" + name + "' needs a file name";
            return false;
        }
        o->request.output = value;
    } else if (name == "--base") {
        if (!parse_address(value.data(), value.data() + value.size(), &o->request.base)) {
            *error = "option '--base' takes a hexadecimal address, not '" + printable(value) + "'";
            return false;
        }
    } else if (name == "--export") {
        if (value == "ihex") {
            o->request.format = export_format::ihex;
        } else if (value == "srec") {
            o->request.format = export_format::srec;
        } else {
            *error = "unknown export format '" + printable(value) + "' (ihex or srec)";
            return false;
        }
    } else if (name == "-R" || name == "--restore") {
        o->request.restore = true;
    } else if (name == "--force") {
        o->request.force = true;
    } else if (name == "--dry-run") {
        o->request.dry_run = true;
    } else if (name == "-h" || name == "--help") {
        o->help = true;
    } else if (name == "--version") {
        o->version = true;
    } else {
        *error = "unknown option '" + printable(name) + "'";
        return false;
    }
    return true;
}

/* Options may stand anywhere before "--"; after it every argument is an
** operand, and "-" alone is one anywhere (a file of that name).  Short
** options may be grouped ("-Ro OUT"). */
bool parse_options(int argc, char **argv, options *o, std::string *error)
{
    bool operands_only = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (operands_only || arg[0] != '-' || arg[1] == '\0') {
            o->request.operands.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            operands_only = true;
        } else if (arg[1] == '-') {
            const char *equals = std::strchr(arg, '=');
            std::string name = equals == nullptr ? std::string(arg) : std::string(arg, equals);
            if (!take_option(name, equals == nullptr ? nullptr : equals + 1, argc, argv, &i, o, error))
                return false;
        } else {
            for (const char *letter = arg + 1; *letter != '\0'; ++letter) {
                std::string name = std::string("-") + *letter;
                bool takes_value = *letter == 'o';
                const char *attached = takes_value && letter[1] != '\0' ? letter + 1 : nullptr;
                if (!take_option(name, attached, argc, argv, &i, o, error))
                    return false;
                if (takes_value)
                    break;
            }
        }
    }
    if (o->help || o->version)
        return true;
    if (o->request.format != export_format::none) {
        if (o->request.output.empty())
            *error = "--export needs -o OUT";
        else if (o->request.operands.size() != 1)
            *error = "--export takes one script";
        else if (o->request.force)
            *error = "--force does not go with --export";
    } else if (o->request.operands.size() < 2) {
        *error = "an image and at least one script are needed";
    }
    return error->empty();
}

/* The run that the command line asks for; its exit status. */
int run(int argc, char **argv)
{
    options o;
    std::string error;
    if (!parse_options(argc, argv, &o, &error)) {
        say(stderr, error);
        std::fprintf(stderr, "Try '%s --help' for more.\n", patch_program);
        return 2;
    }
    if (o.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("%s %s\n", patch_program, DRAVIK_VERSION);
        return 0;
    }
    try {
        return o.request.format != export_format::none ? run_export(stderr, o.request) : run_patch(stderr, o.request);
    } catch (const std::bad_alloc &) {
        say(stderr, "out of memory");
        return 2;
    }
}

} // namespace

int main(int argc, char **argv)
{
    /* A report to a closed pipe fails instead of ending the run before the
    ** image is written. */
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    binary_standard_streams();
    static char error_buffer[65536];
    std::setvbuf(stderr, error_buffer, _IOFBF, sizeof error_buffer);
    int status = run(argc, argv);
    std::fflush(stderr);
    if (std::fflush(stdout) != 0 && status == 0)
        status = 2;
    return status;
}
