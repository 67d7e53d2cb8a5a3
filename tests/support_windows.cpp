/*
** Test helpers over the Windows C runtime and the Win32 calls, for the
** tests of a Windows build (run under Wine on the build machine).  They do
** what support_posix.cpp does on POSIX systems: files are read and
** written in binary mode, a capture puts temporary files on descriptors 1
** and 2, a program is started with CreateProcess with its standard handles
** on temporary files, code pages come from the system's own tables, and a
** guarded block ends where a page that may not be touched begins.
** Failures of the helpers themselves abort the test binary.
*/
#include "support.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace test {

namespace {

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "test support: %s: errno %d, Win32 error %lu\n", what.c_str(), errno,
                 static_cast<unsigned long>(GetLastError()));
    std::abort();
}

std::wstring utf16(const std::string &utf8)
{
    if (utf8.empty())
        return L"";
    const int size = static_cast<int>(utf8.size());
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0)
        die("MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string read_fd(int fd)
{
    std::string bytes;
    char chunk[65536];
    if (_lseeki64(fd, 0, SEEK_SET) < 0)
        die("lseek");
    for (;;) {
        int n = _read(fd, chunk, sizeof chunk);
        if (n < 0)
            die("read");
        if (n == 0)
            return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

/* A temporary file that goes away when its last handle is closed, open
** for reading and writing and inheritable, for a child's output. */
HANDLE temporary_handle()
{
    char directory[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof directory, directory) == 0 || GetTempFileNameA(directory, "drv", 0, name) == 0)
        die("GetTempFileName");
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        die("CreateFile " + std::string(name));
    return file;
}

/* The same as a runtime descriptor in binary mode, for a capture. */
int anonymous_file()
{
    int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(temporary_handle()), _O_RDWR | _O_BINARY);
    if (fd < 0)
        die("_open_osfhandle");
    return fd;
}

/* The whole contents of a file handle, read from its start. */
std::string read_handle(HANDLE file)
{
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        die("SetFilePointer");
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (ReadFile(file, chunk, sizeof chunk, &n, nullptr) == 0)
            die("ReadFile");
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
    }
}

/* `word` quoted for a command line as the C runtime splits it: in double
** quotes when it is empty or holds a blank or a quote, with the
** backslashes before a quote (or before the closing quote) doubled. */
std::string quoted(const std::string &word)
{
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos)
        return word;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

/* This process's environment with the "NAME=value" settings of `env`
** added, as the block that CreateProcess takes. */
std::string environment_block(const std::vector<std::string> &env)
{
    std::string block;
    char *strings = GetEnvironmentStringsA();
    for (const char *at = strings; *at != '\0'; at += std::strlen(at) + 1) {
        std::string setting = at;
        std::string name = setting.substr(0, setting.find('=', 1));
        bool replaced = false;
        for (const std::string &added : env)
            if (_stricmp(added.substr(0, added.find('=')).c_str(), name.c_str()) == 0)
                replaced = true;
        if (!replaced)
            block.append(setting).push_back('\0');
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string &added : env)
        block.append(added).push_back('\0');
    block.push_back('\0');
    return block;
}

} // namespace

std::wstring system_path(const std::string &path)
{
    std::wstring wide = utf16(path);
    if (wide.size() < MAX_PATH - 12 || wide.compare(0, 4, L"\\\\?\\") == 0)
        return wide;
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size())
        die("GetFullPathName " + path);
    full.resize(length);
    return L"\\\\?\\" + full;
}

temp_dir::temp_dir()
{
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string name = "dravik-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount() + attempt);
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            root = (base / name).generic_u8string();
            return;
        }
    }
    die("temp_dir");
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::FILE *file = _wfopen(system_path(path).c_str(), L"wb");
    if (file == nullptr)
        die("fopen " + path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        die("write " + path);
}

std::string read_file(const std::string &path)
{
    int fd = _wopen(system_path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        die("open " + path);
    std::string bytes = read_fd(fd);
    _close(fd);
    return bytes;
}

bool exists(const std::string &path)
{
    return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

capture::capture()
    : saved_out(_dup(1)), saved_err(_dup(2)), out_file(anonymous_file()), err_file(anonymous_file())
{
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(out_file, 1);
    _dup2(err_file, 2);
}

captured capture::finish()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(saved_out, 1);
    _dup2(saved_err, 2);
    done = true;
    return {read_fd(out_file), read_fd(err_file)};
}

capture::~capture()
{
    if (!done)
        finish();
    _close(saved_out);
    _close(saved_err);
    _close(out_file);
    _close(err_file);
}

run_result run(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
               const std::vector<std::string> &env, void (*in_child)())
{
    if (in_child != nullptr)
        die("run: a step in the child exists on POSIX systems only");
    std::string command = quoted(program);
    for (const std::string &arg : args)
        command += " " + quoted(arg);
    std::string environment = environment_block(env);

    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0,
                            nullptr);
    HANDLE out = temporary_handle();
    HANDLE err = temporary_handle();
    if (in == INVALID_HANDLE_VALUE)
        die("CreateFile NUL");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::fflush(stdout);
    std::fflush(stderr);
    std::wstring wide_command = utf16(command);
    if (CreateProcessW(utf16(program).c_str(), wide_command.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                       utf16(cwd).c_str(), &startup, &process) == 0)
        die("CreateProcess " + program);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (GetExitCodeProcess(process.hProcess, &status) == 0)
        die("GetExitCodeProcess");
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run_result result{static_cast<int>(status), read_handle(out), read_handle(err)};
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    return result;
}

std::string find_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(';', start);
        if (end == std::string::npos)
            end = dirs.size();
        for (const char *suffix : {"", ".exe"}) {
            std::string candidate = dirs.substr(start, end - start) + "\\" + name + suffix;
            DWORD attributes = GetFileAttributesA(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return "";
}

std::string recode(const std::string &utf8, const char *code_page)
{
    if (std::strncmp(code_page, "CP", 2) != 0)
        die(std::string("recode: no code page ") + code_page);
    const UINT target = static_cast<UINT>(std::atoi(code_page + 2));
    if (utf8.empty())
        return "";
    const int size = static_cast<int>(utf8.size());
    int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wide_length <= 0)
        die("MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wide_length);
    BOOL lost = FALSE;
    int length = WideCharToMultiByte(target, 0, wide.data(), wide_length, nullptr, 0, nullptr, &lost);
    if (length <= 0)
        die(std::string("WideCharToMultiByte ") + code_page);
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(target, 0, wide.data(), wide_length, out.data(), length, nullptr, &lost);
    if (lost)
        die(std::string("recode: a character that ") + code_page + " does not have");
    return out;
}

exact_block::exact_block(const std::string &bytes, std::size_t size) : length(size)
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    const std::size_t pages = (size + page - 1) / page;
    mapped = (pages + 1) * page;
    void *at = VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (at == nullptr)
        die("VirtualAlloc");
    mapping = static_cast<char *>(at);
    DWORD old = 0;
    if (VirtualProtect(mapping + pages * page, page, PAGE_NOACCESS, &old) == 0)
        die("VirtualProtect");
    start = mapping + pages * page - size;
    if (bytes.size() > size)
        die("exact_block: more bytes than room");
    std::memcpy(start, bytes.data(), bytes.size());
    std::memset(start + bytes.size(), 0, size - bytes.size());
}

exact_block::~exact_block() { VirtualFree(mapping, 0, MEM_RELEASE); }

void exact_block::make_read_only()
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    DWORD old = 0;
    if (VirtualProtect(mapping, mapped - system.dwPageSize, PAGE_READONLY, &old) == 0)
        die("VirtualProtect");
}

} // namespace test
