/*
** The platform layer over the Windows C runtime and the Win32 calls
** (built with MinGW-w64).
**
** Files are the runtime's descriptors, opened with _O_BINARY, without
** which the runtime would translate line ends and stop a read at a Ctrl-Z
** byte, and with _O_NOINHERIT.  Standard output and standard error are put
** in binary mode too, so that a message's "\n" stays one LF byte.  Only
** disk files can seek: a pipe, the console or a device such as NUL is read
** to its end (the runtime's own seek on them gives no error, only a
** meaningless position).  Blocks are plain malloc blocks.
**
** The pending file of a save is created with Win32's CreateFile, which
** lets it be shared for deletion: the console's Ctrl-C, Ctrl-Break and
** close run a handler on a thread of their own, which deletes the file
** while the save still has it open (it goes when the process ends) and
** lets the process end.  A lock keeps the handler and the save from
** working on the pending file at the same time; the handler keeps it, so
** that the save cannot rename the file once the handler has begun.
*/
#include "platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

const char path_separators[] = "/\\:";

namespace {

/* Longest single read or write: the runtime counts in unsigned int. */
constexpr std::size_t longest_transfer = std::size_t{1} << 30;

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

/* errno for the Win32 error of a file call. */
int errno_for(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

/* Fill *facts for the open handle `handle`: disk files and directories
** are described, anything else (a pipe, the console, a device) is neither
** regular nor a directory.  False with errno set. */
bool describe_handle(HANDLE handle, file_facts *facts)
{
    *facts = file_facts{};
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return true;
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        GetFileSizeEx(handle, &size) == 0) {
        errno = errno_for(GetLastError());
        return false;
    }
    facts->directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts->regular = !facts->directory;
    facts->size = static_cast<unsigned long long>(size.QuadPart);
    facts->modified = basic.LastWriteTime.QuadPart;
    facts->changed = basic.ChangeTime.QuadPart;
    return true;
}

} // namespace

void binary_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

/* A write to a pipe whose reader has gone fails on its own here. */
void ignore_broken_pipes() {}

/* A directory cannot be opened at all; its failure is told apart as on
** POSIX, where a directory opens and its read fails with EISDIR. */
/* No lock: a handle kept open on the image would stop the rename that
** replaces it. */
int lock_file(const char *) { return -1; }

int open_input(const char *name)
{
    int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesA(name);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            errno = EISDIR;
    }
    return fd;
}

bool describe_open_file(int fd, file_facts *facts)
{
    HANDLE handle = handle_of(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    return describe_handle(handle, facts);
}

long long seek_file(int fd, long long offset, int whence)
{
    HANDLE handle = handle_of(fd);
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
        errno = ESPIPE;
        return -1;
    }
    return _lseeki64(fd, offset, whence);
}

std::ptrdiff_t read_some(int fd, char *into, std::size_t count)
{
    return _read(fd, into, static_cast<unsigned>(count < longest_transfer ? count : longest_transfer));
}

std::ptrdiff_t write_some(int fd, const char *bytes, std::size_t count)
{
    return _write(fd, bytes, static_cast<unsigned>(count < longest_transfer ? count : longest_transfer));
}

bool close_file(int fd) { return _close(fd) == 0; }

char *allocate_block(std::size_t size) { return static_cast<char *>(std::malloc(size)); }

void advise_huge_pages(char *, std::size_t) {}

bool describe_file(const char *name, file_facts *facts)
{
    HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_for(GetLastError());
        return false;
    }
    bool described = describe_handle(handle, facts);
    CloseHandle(handle);
    return described;
}

/*
** The save's side.
*/
namespace {

/* The pending file, or empty, and the lock over it. */
char pending_file[MAX_PATH * 4];
SRWLOCK pending_lock = SRWLOCK_INIT;

/* The console's Ctrl-C, Ctrl-Break or close: delete the pending file and
** let the next handler (the system's, which ends the process) have the
** event.  The lock is kept until the end. */
BOOL WINAPI on_console_stop(DWORD)
{
    AcquireSRWLockExclusive(&pending_lock);
    if (pending_file[0] != '\0')
        DeleteFileA(pending_file);
    return FALSE;
}

} // namespace

void guard_save() { SetConsoleCtrlHandler(on_console_stop, TRUE); }

void end_guard() { SetConsoleCtrlHandler(on_console_stop, FALSE); }

output_lookup find_output(const char *name, std::string *target, file_facts *facts)
{
    *target = name;
    HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return output_lookup::none;
        errno = errno_for(error);
        return output_lookup::unresolved;
    }
    bool described = describe_handle(handle, facts);
    CloseHandle(handle);
    return described ? output_lookup::file : output_lookup::unresolved;
}

bool name_taken(const char *name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

bool may_write(const std::string &path) { return _access(path.c_str(), 2) == 0; }

int open_output_in_place(const char *name) { return _open(name, _O_WRONLY | _O_BINARY | _O_NOINHERIT); }

int create_pending_file(const std::string &path, bool)
{
    if (path.size() >= sizeof pending_file) {
        errno = ENAMETOOLONG;
        return -1;
    }
    AcquireSRWLockExclusive(&pending_lock);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    int fd = -1;
    int error = 0;
    if (handle == INVALID_HANDLE_VALUE) {
        error = errno_for(GetLastError());
    } else {
        fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            error = EMFILE;
            CloseHandle(handle);
            DeleteFileA(path.c_str());
        } else {
            std::memcpy(pending_file, path.c_str(), path.size() + 1);
        }
    }
    ReleaseSRWLockExclusive(&pending_lock);
    errno = error;
    return fd;
}

/* Windows has no unnamed files: the new file is named from the start. */
int create_unnamed_file(const std::string &, bool)
{
    errno = ENOTSUP;
    return -1;
}

bool name_unnamed_file(int, const std::string &)
{
    errno = ENOTSUP;
    return false;
}

/* Windows files have no permission bits; the one attribute that bars a
** write, read-only, is off on every output that may be replaced. */
bool keep_description(int, const std::string &, const file_facts &, bool) { return true; }

void reserve_file_space(int, unsigned long long) {}

bool flush_file(int fd) { return _commit(fd) == 0; }

bool flush_data(int fd) { return _commit(fd) == 0; }

void flush_directory_of(const std::string &) {}

bool rename_pending_file(const std::string &target)
{
    AcquireSRWLockExclusive(&pending_lock);
    bool renamed = MoveFileExA(pending_file, target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    int error = renamed ? 0 : errno_for(GetLastError());
    if (renamed)
        pending_file[0] = '\0';
    ReleaseSRWLockExclusive(&pending_lock);
    errno = error;
    return renamed;
}

void drop_pending_file()
{
    AcquireSRWLockExclusive(&pending_lock);
    if (pending_file[0] != '\0')
        DeleteFileA(pending_file);
    pending_file[0] = '\0';
    ReleaseSRWLockExclusive(&pending_lock);
}

unsigned long long name_bits()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ULL ^
           static_cast<unsigned long long>(GetCurrentProcessId()) << 32;
}
