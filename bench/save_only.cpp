/*
** save_only: load a file and save its bytes under another name, exactly as
** dravik saves an output (a new file renamed over the old one), for
** bench/compare: the cost of a shape's save without its conversion.
**
**   save_only FROM TO
**
** Exit status 0 when the file was saved, 1 when the load or the save
** failed (after dravik's message), 2 for a wrong command line.
*/
#include <cstdio>
#include <cstdlib>

#include "wholefile.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: save_only FROM TO\n", stderr);
        return 2;
    }
    std::size_t length = 0;
    char *bytes = read_whole_file(argv[1], 1, &length);
    if (bytes == nullptr)
        return 1;
    int status = save_whole_file(argv[2], bytes, length) == 0 ? 0 : 1;
    std::free(bytes);
    return status;
}
