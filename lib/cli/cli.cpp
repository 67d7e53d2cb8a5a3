/*
** The companion tools' command lines (cli.h), read by getopt_long.
**
** getopt_long is asked to hand the operands over in place (a leading '-'
** in its letters), so that it permutes nothing on either system and
** POSIXLY_CORRECT changes nothing, and to leave the messages to us (a
** ':' after it, and opterr 0): its own differ between the C libraries.
** An error is told from the argument that getopt_long was reading, since
** the C libraries do not say alike which error it was.
*/
#include "cli.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics.h"

namespace {

/* getopt_long's value for the long option at `index` of the table: past
** every letter. */
constexpr int long_value = 256;

/* The table's option named `name`, or null. */
const cli_option *named(const cli_option *table, std::size_t count, const std::string &name)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].name != nullptr && name == table[i].name)
            return &table[i];
    return nullptr;
}

/* The table's option with the letter `letter`, or null. */
const cli_option *lettered(const cli_option *table, std::size_t count, int letter)
{
    for (std::size_t i = 0; i < count; ++i)
        if (table[i].letter != 0 && table[i].letter == letter)
            return &table[i];
    return nullptr;
}

/* The error of the long option `arg` ("--name" or "--name=value"), which
** getopt_long refused or took as an abbreviation. */
std::string long_error(const cli_option *table, std::size_t count, const char *arg)
{
    std::string name(arg + 2, std::strcspn(arg + 2, "="));
    const cli_option *o = named(table, count, name);
    if (o == nullptr)
        return "unknown option '--" + printable(name) + "'";
    return "option '--" + name + "' " + (o->takes_value ? "needs a value" : "takes no value");
}

} // namespace

bool read_command_line(int argc, char **argv, const cli_option *table, std::size_t count, cli_line *line,
                       std::string *error)
{
    std::string letters = "-:";
    std::vector<option> longs;
    for (std::size_t i = 0; i < count; ++i) {
        const cli_option &o = table[i];
        if (o.letter != 0)
            letters += std::string(1, o.letter) + (o.takes_value ? ":" : "");
        if (o.name != nullptr)
            longs.push_back({o.name, o.takes_value ? required_argument : o.optional_value ? optional_argument : no_argument, nullptr,
                             long_value + static_cast<int>(i)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    optind = 0; /* begin afresh, whatever an earlier reading left (glibc and MinGW-w64 alike) */
    for (;;) {
        int at = optind == 0 ? 1 : optind; /* the argument being read */
        int c = getopt_long(argc, argv, letters.c_str(), longs.data(), nullptr);
        if (c == -1)
            break;
        if (c == 1) {
            line->operands.emplace_back(optarg);
            continue;
        }
        const char *arg = argv[at];
        bool is_long = arg[0] == '-' && arg[1] == '-';
        const cli_option *o = nullptr;
        if (is_long) {
            std::string name(arg + 2, std::strcspn(arg + 2, "="));
            o = c >= long_value ? named(table, count, name) : nullptr;
            if (o == nullptr) {
                *error = long_error(table, count, arg);
                return false;
            }
        } else if (c == '?') {
            *error = "unknown option '-" + printable(std::string(1, static_cast<char>(optopt))) + "'";
            return false;
        } else if (c == ':') {
            *error = std::string("option '-") + static_cast<char>(optopt) + "' needs a value";
            return false;
        } else {
            o = lettered(table, count, c);
        }
        const bool valued = (o->takes_value || o->optional_value) && optarg != nullptr;
        line->options.push_back({static_cast<std::size_t>(o - table),
                                 is_long ? "--" + std::string(o->name) : std::string("-") + o->letter,
                                 valued ? optarg : "", valued});
    }
    for (int i = optind; i < argc; ++i)
        line->operands.emplace_back(argv[i]);
    return true;
}

bool read_encoding(const std::string &value, text_encoding *encoding, std::string *error)
{
    const struct {
        const char *name;
        text_encoding encoding;
    } names[] = {{"auto", text_encoding::automatic}, {"utf-8", text_encoding::utf8}, {"cp1251", text_encoding::cp1251}};
    for (const auto &n : names)
        if (value == n.name) {
            *encoding = n.encoding;
            return true;
        }
    *error = "unknown encoding '" + printable(value) + "' (auto, utf-8 or cp1251)";
    return false;
}

bool read_colour(const std::string &value, colour_choice *choice, std::string *error)
{
    const struct {
        const char *name;
        colour_choice choice;
    } names[] = {{"auto", colour_choice::automatic}, {"always", colour_choice::always}, {"never", colour_choice::never}};
    for (const auto &n : names)
        if (value == n.name) {
            *choice = n.choice;
            return true;
        }
    *error = "unknown colour choice '" + printable(value) + "' in --color (auto, always or never)";
    return false;
}

int usage_error(const char *program, const std::string &error)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", program, error.c_str(), program);
    return 2;
}

int output_lost(const char *program, int error)
{
    std::fprintf(stderr, "%s: cannot write standard output%s%s\n", program, error != 0 ? ": " : "",
                 error != 0 ? std::strerror(error) : "");
    std::clearerr(stdout);
    return 2;
}

int end_output(const char *program, int status)
{
    errno = 0;
    bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0)
        return status;
    /* A failure of an earlier write left no errno that can still be
    ** trusted; the flush's own is told when it failed. */
    return output_lost(program, !flushed ? errno : 0);
}
