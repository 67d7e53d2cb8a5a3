/*
** The companion tools' command lines, read one way for both: long options
** as --name=value or --name value, short ones alone or grouped (-qh, with
** the value of the last one attached or next: -oOUT, -o OUT), options
** anywhere among the operands, "--" ending the options, and "-" alone an
** operand (where a tool reads a script, standard input).  A long option
** is named whole: an abbreviation is an unknown option.
**
** A usage error is told in one style by both tools: the tool's name and
** what is wrong on one line, "Try 'TOOL --help' for more." on the next,
** and the status 2.
*/
#ifndef DRAVIK_CLI_H
#define DRAVIK_CLI_H

#include <cstddef>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "text_decode.h"

/* One option that a tool takes: its long name (without "--", or null),
** its letter (or 0), and whether it takes a value; or, `optional_value`,
** a long option whose value may follow an '=' (--backup=SUFFIX) but
** never comes as the next argument, which stays an operand. */
struct cli_option {
    const char *name;
    char letter;
    bool takes_value;
    bool optional_value = false;
};

/* An option as it stood on the command line: its index in the tool's
** table, how it was spelt ("--output", "-o"), and its value. */
struct cli_given {
    std::size_t option;
    std::string spelt;
    std::string value;
    bool valued = false; /* a value was given, "" after an '=' too */
};

/* A command line read: the options in the order given, and the operands. */
struct cli_line {
    std::vector<cli_given> options;
    std::vector<std::string> operands;
};

/* Read argv[1, argc) against the `count` options of `table`.  False with
** *error set ("unknown option '--x'", "unknown option '-x'", "option '-o'
** needs a value", "option '--force' takes no value"), and *line as far as
** it got, at the first wrong argument. */
bool read_command_line(int argc, char **argv, const cli_option *table, std::size_t count, cli_line *line,
                       std::string *error);

/* The value of --encoding, which both tools take, in *encoding: "auto"
** (UTF-8 where a line is valid UTF-8, else code page 1251), "utf-8" or
** "cp1251".  False with *error set for any other value. */
bool read_encoding(const std::string &value, text_encoding *encoding, std::string *error);

/* The value of --color, which both tools take, in *choice: "auto"
** (colour on a terminal, unless NO_COLOR is set), "always" or "never".
** False with *error set for any other value. */
bool read_colour(const std::string &value, colour_choice *choice, std::string *error);

/* Tell the usage error `error` of `program` on standard error, as above;
** returns 2, the status of a usage error. */
int usage_error(const char *program, const std::string &error);

/* Flush standard output at the end of a run of `program` that would end
** with `status`.  When a write or the flush failed (a full disk, a closed
** pipe), the output is lost: that is told on standard error ("PROGRAM:
** cannot write standard output: REASON") and 2 returned; else `status`. */
int end_output(const char *program, int status);

/* Tell that standard output was lost to `error` (an errno, or 0 when
** none is known), as end_output does, and return 2; the stream's error is
** cleared, so that end_output does not tell it again. */
int output_lost(const char *program, int error);

#endif
