/*
** The name under which dravik saves a script's bytes: the script's name
** with its last four characters replaced by ".bin".
*/
#ifndef DRAVIK_OUTPUT_NAME_H
#define DRAVIK_OUTPUT_NAME_H

#include <string>

/* The output name of the script `script`: its last four characters become
** ".bin".  When the script's own file name, after its last path separator,
** is shorter than four characters, ".bin" is appended instead, so that
** the rule never reaches into the name of a directory ("patches/fix"
** gives "patches/fix.bin", not "patches.bin").  A name is bytes on POSIX,
** each a character; on Windows it is UTF-8, whose characters are counted
** by the bytes that begin one, so that no character is ever cut in two. */
std::string output_name(const char *script);

#endif
