/*
** Test helpers that are the same on every system: the removal of a
** temporary directory, the messages as their expected bytes, and the hex
** form of a byte string.  The rest is in support_posix.cpp or
** support_windows.cpp, by the system the tests are built for.
*/
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace test {

temp_dir::~temp_dir()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

run_result run_dravik(const std::vector<std::string> &args, const std::string &cwd)
{
    return run(DRAVIK_BINARY, args, cwd);
}

std::string created(const std::string &name) { return cp1251("\nФайл  " + name + "  создан. "); }
std::string cannot_open(const std::string &name) { return cp1251("\nНе могу открыть файл  " + name + " "); }
std::string no_memory_for(const std::string &name)
{
    return cp1251("\nНедостаточно памяти для загрузки файла  " + name + " ");
}
std::string read_error(const std::string &name) { return cp1251("\nОшибка чтения файла  " + name + " "); }
std::string cannot_create(const std::string &name) { return cp1251("\nНе могу создать файл:  " + name + " "); }
std::string write_error(const std::string &name) { return cp1251("\nОшибка записи файла  " + name + " "); }
std::string no_memory() { return cp1251("\nНедостаточно памяти. "); }

std::string hex(const std::string &bytes)
{
    if (bytes.empty())
        return "none";
    std::string text;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02X", c);
        if (!text.empty())
            text += ' ';
        text += two;
    }
    return text;
}

bool no_skips() { return std::getenv("DRAVIK_NO_SKIP") != nullptr; }

} // namespace test
