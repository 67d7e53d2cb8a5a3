/*
** A failed save told in words, for the companion tools, which word their
** messages in English (dravik's own messages are in messages.cpp).
*/
#include <cerrno>
#include <cstring>

#include "file_save.h"

std::string save_failure_text(const std::string &name, save_outcome outcome)
{
    const char *what = "";
    switch (outcome.failed) {
    case save_step::done:
        return "";
    case save_step::follow:
        /* The name is resolved as an open resolves it: a loop of links is
        ** the links' fault; a name too long or a folder that may not be
        ** searched is the name's, whether or not a link stands in it. */
        what = outcome.error == ELOOP ? "its symbolic links cannot be followed" : "its name cannot be resolved";
        break;
    case save_step::directory:
        what = "it is a directory";
        break;
    case save_step::not_writable:
        what = "it may not be written";
        break;
    case save_step::create:
        what = "no new file can be made beside it";
        break;
    case save_step::write:
        what = "writing its new file failed";
        break;
    case save_step::mode:
        what = "its new file cannot take its permissions";
        break;
    case save_step::flush:
        what = "flushing its new file to the disk failed";
        break;
    case save_step::close:
        what = "closing its new file failed";
        break;
    case save_step::rename:
        what = "its new file cannot be renamed over it";
        break;
    case save_step::changed:
        what = "it changed meanwhile";
        break;
    }
    std::string message = "cannot write " + name + ": " + what;
    if (outcome.error != 0)
        message += std::string(": ") + std::strerror(outcome.error);
    return message + (outcome.existed ? "; it is as it was" : "; nothing written");
}
