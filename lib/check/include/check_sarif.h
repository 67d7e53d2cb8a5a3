/*
** dravik-check's findings as one SARIF 2.1.0 log, the form that
** code-scanning services read: the tool with every check as a rule (its
** meaning, its fix as the help text, its severity as the default level),
** then one result for each finding, with its region, the places it names
** and its fix, written as the run goes, then the end of the log.
**
** SARIF counts columns in UTF-16 code units unless told otherwise; the
** log says "columnKind": "unicodeCodePoints", and a column counts the
** characters before it on its line as the line decodes (--encoding: in
** UTF-8 where it is valid UTF-8, else in code page 1251, one a byte), each
** byte that is not UTF-8 in a UTF-8 line as one.  A file is named by a URI
** reference relative to the current directory (absolute names as file
** URIs), every byte but the unreserved ones and '/' percent-encoded, so
** that any name, UTF-8 or not, comes through.
*/
#ifndef DRAVIK_CHECK_SARIF_H
#define DRAVIK_CHECK_SARIF_H

#include <string>

#include "diagnostics.h"

/* The log up to its first result: the tool, named dravik-check, of
** `version`, with its rules. */
std::string sarif_begin(const std::string &version);

/* One result: `d`, found in `file`, whose text is `text`, read as
** `encoding` for the columns; `first` for the first result of the log,
** which no comma comes before. */
std::string sarif_result(const std::string &file, const std::string &text, const line_index &lines,
                         const diagnostic &d, text_encoding encoding, bool first);
/* The same over the marks of a text, which the lines are read from. */
std::string sarif_result(const std::string &file, const line_marks &lines, const diagnostic &d,
                         text_encoding encoding, bool first);

/* The rest of the log after the last result, with whether every file
** could be read (the run's invocation succeeded), and a newline. */
std::string sarif_end(bool every_file_read);

/* The URI reference that names the file `name`, as above. */
std::string sarif_uri(const std::string &name);

#endif
