/*
** The platform layer over the Windows C runtime and the Win32 calls
** (built with MinGW-w64).
**
** The programs carry every name as UTF-8: take_arguments reads the
** command line as UTF-16 and converts it, and each call here that names a
** file converts the name back (system_name) and calls the wide-character
** API, so that no name is ever passed through an 8-bit code page, whose
** "best fit" would turn a u with an umlaut into a plain u, and so name
** another file.  A name whose full path is too long for the system's 260-character limit is
** given in its long form ("\\?\C:\..."), which reaches 32,767
** characters.  A reserved device name (CON, NUL, AUX, PRN, COM1-COM9,
** LPT1-LPT9, with any extension, in any folder, in any letter case) is
** refused before anything opens it: opening a serial port can wait for
** good.
**
** Files are the runtime's descriptors, opened with _O_BINARY, without
** which the runtime would translate line ends and stop a read at a Ctrl-Z
** byte, and with _O_NOINHERIT.  Standard output and standard error are put
** in binary mode too, so that a message's "\n" stays one LF byte.  Only
** disk files can seek: a pipe, the console or a device such as NUL is read
** to its end (the runtime's own seek on them gives no error, only a
** meaningless position).  Blocks are plain malloc blocks.
**
** Messages to a console are written as characters (WriteConsoleW), so
** that they read right whatever code page the console has; to a file or a
** pipe they are the bytes they are.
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

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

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
    /* Which file it is: its volume and its number there, where the file
    ** system numbers files (else 0, the file known by its name alone). */
    BY_HANDLE_FILE_INFORMATION which{};
    if (GetFileInformationByHandle(handle, &which) != 0) {
        facts->device = which.dwVolumeSerialNumber;
        facts->inode = static_cast<unsigned long long>(which.nFileIndexHigh) << 32 | which.nFileIndexLow;
    }
    return true;
}

/* `wide` in code page `code_page`; false when some character has no
** place there (no "best fit" is taken). */
bool narrow(const std::wstring &wide, unsigned code_page, std::string *bytes)
{
    bytes->clear();
    if (wide.empty())
        return true;
    BOOL defaulted = FALSE;
    BOOL *check = code_page == CP_UTF8 ? nullptr : &defaulted;
    DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int count = static_cast<int>(wide.size());
    int length = WideCharToMultiByte(code_page, flags, wide.data(), count, nullptr, 0, nullptr, check);
    if (length <= 0 || defaulted)
        return false;
    bytes->resize(static_cast<std::size_t>(length));
    WideCharToMultiByte(code_page, flags, wide.data(), count, &(*bytes)[0], length, nullptr, nullptr);
    return true;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

/* Where the last part of the path `name` begins: after its last slash or
** backslash, or after a drive's colon. */
std::size_t own_name_start(const wchar_t *name)
{
    std::size_t start = 0;
    for (std::size_t i = 0; name[i] != L'\0'; ++i)
        if (is_separator(name[i]) || (name[i] == L':' && i == 1))
            start = i + 1;
    return start;
}

/* The stem of the last part of `name` (up to its first dot or colon,
** trailing blanks dropped) in capitals, in `stem` of `room` units with its
** zero; false when it is longer than that. */
bool upper_stem(const wchar_t *name, wchar_t *stem, std::size_t room)
{
    const wchar_t *own = name + own_name_start(name);
    std::size_t length = std::wcscspn(own, L".:");
    while (length > 0 && own[length - 1] == L' ')
        --length;
    if (length >= room)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        stem[i] = own[i] >= L'a' && own[i] <= L'z' ? static_cast<wchar_t>(own[i] - L'a' + L'A') : own[i];
    stem[length] = L'\0';
    return true;
}

/* True when `name` reaches a device instead of a file: a name in the
** device space ("\\.\COM1"), or a last part whose stem is a reserved
** device name.  A long-form name ("\\?\...") is taken as it stands, as
** the system does. */
bool names_device(const wchar_t *name)
{
    if (std::wcsncmp(name, L"\\\\?\\", 4) == 0)
        return false;
    if (std::wcsncmp(name, L"\\\\.\\", 4) == 0)
        return true;
    wchar_t stem[8];
    if (!upper_stem(name, stem, sizeof stem / sizeof stem[0]))
        return false;
    static const wchar_t *const plain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t *device : plain)
        if (std::wcscmp(stem, device) == 0)
            return true;
    /* COM1-COM9 and LPT1-LPT9, and with the superscript digits 1, 2, 3. */
    return std::wcslen(stem) == 4 && (std::wcsncmp(stem, L"COM", 3) == 0 || std::wcsncmp(stem, L"LPT", 3) == 0) &&
           ((stem[3] >= L'1' && stem[3] <= L'9') || stem[3] == 0xB9 || stem[3] == 0xB2 || stem[3] == 0xB3);
}

/* Room for the longest name that the system takes, 32,767 UTF-16 units,
** its zero and the long form's prefix. */
constexpr std::size_t name_room = 32768 + 8;

/* A name for the system's calls: UTF-16 and zero-ended, on the stack, so
** that naming a file takes no memory from the heap (a load that runs out
** of memory still names its file, and a save's last steps need none). */
struct wide_name {
    wchar_t text[name_room];
};

/* `count` bytes of `bytes` in code page `code_page` into `wide`, with a
** zero after them: the number of units, or -1 when they are not valid in
** it (UTF-8 is checked; a single-byte code page has a character for every
** byte) or do not fit. */
int to_wide(const char *bytes, std::size_t count, unsigned code_page, wide_name *wide)
{
    wide->text[0] = L'\0';
    if (count == 0)
        return 0;
    if (count >= name_room * 3)
        return -1;
    DWORD flags = code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
    int length = MultiByteToWideChar(code_page, flags, bytes, static_cast<int>(count), wide->text,
                                     static_cast<int>(name_room - 1));
    if (length <= 0)
        return -1;
    wide->text[length] = L'\0';
    return length;
}

/* Paths at least this long are given in the long form: the 260 of the
** system's limit, less room for the 8.3 name that a directory's creation
** keeps. */
constexpr DWORD long_form_from = MAX_PATH - 12;

/* The UTF-16 name by which the system is asked for the file `name`
** (UTF-8), in *wide: the name itself, or where its full path is long, that
** path in the long form ("\\?\C:\...", "\\?\UNC\server\share\..."), which
** the system takes up to 32,767 characters.  A name that is not UTF-8 is
** read in the ANSI code page, as the 8-bit calls read it (a program of the
** text library's users may pass its own arguments on).  False with errno
** ENOENT for an empty name, ENODEV for a device's. */
bool system_name(const char *name, wide_name *wide)
{
    std::size_t length = std::strlen(name);
    if (to_wide(name, length, CP_UTF8, wide) <= 0 && to_wide(name, length, CP_ACP, wide) <= 0) {
        errno = ENOENT;
        return false;
    }
    if (names_device(wide->text)) {
        errno = ENODEV;
        return false;
    }
    if (std::wcsncmp(wide->text, L"\\\\?\\", 4) == 0)
        return true;
    DWORD full_length = GetFullPathNameW(wide->text, 0, nullptr, nullptr);
    if (full_length == 0 || full_length < long_form_from || full_length + 8 > name_room)
        return true;
    wide_name full;
    full_length = GetFullPathNameW(wide->text, name_room - 8, full.text, nullptr);
    if (full_length == 0 || full_length + 8 > name_room)
        return true;
    bool unc = std::wcsncmp(full.text, L"\\\\", 2) == 0;
    const wchar_t *prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
    std::size_t skip = unc ? 1 : 0; /* "\\server" keeps one backslash after "UNC" */
    std::size_t prefix_length = std::wcslen(prefix);
    std::wmemcpy(wide->text, prefix, prefix_length);
    std::wmemcpy(wide->text + prefix_length, full.text + skip, full_length - skip + 1);
    return true;
}

/* True when `name` (UTF-8) is the device NUL, with any extension, in any
** folder.  Its letters are ASCII, so that the bytes are looked at. */
bool is_nul(const char *name)
{
    const char *own = name;
    for (const char *at = name; *at != '\0'; ++at)
        if (*at == '/' || *at == '\\' || (*at == ':' && at == name + 1))
            own = at + 1;
    std::size_t length = std::strcspn(own, ".:");
    while (length > 0 && own[length - 1] == ' ')
        --length;
    return length == 3 && (own[0] | 0x20) == 'n' && (own[1] | 0x20) == 'u' && (own[2] | 0x20) == 'l';
}

} // namespace

/*
** The command line.
*/
namespace {

/* One argument as the C runtime splits the command line, and whether any
** part of it was quoted (a quoted pattern is not expanded). */
struct word {
    std::wstring text;
    bool quoted = false;
};

/* The command line split as the C runtime splits it: the program's name
** up to its closing quote or the first blank, then arguments parted by
** blanks outside quotes, where 2n backslashes before a quote are n
** backslashes and the quote opens or closes, 2n+1 are n and a quote
** taken as it is, other backslashes are themselves, and "" inside
** quotes is one quote. */
std::vector<word> split_command_line(const wchar_t *p)
{
    std::vector<word> words;
    word program;
    if (*p == L'"') {
        for (++p; *p != L'\0' && *p != L'"'; ++p)
            program.text += *p;
        if (*p == L'"')
            ++p;
    } else {
        for (; *p != L'\0' && *p != L' ' && *p != L'\t'; ++p)
            program.text += *p;
    }
    words.push_back(program);
    for (;;) {
        while (*p == L' ' || *p == L'\t')
            ++p;
        if (*p == L'\0')
            return words;
        word w;
        bool in_quotes = false;
        while (*p != L'\0' && (in_quotes || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'\\') {
                std::size_t n = 0;
                for (; *p == L'\\'; ++p)
                    ++n;
                if (*p != L'"') {
                    w.text.append(n, L'\\');
                    continue;
                }
                w.text.append(n / 2, L'\\');
                if (n % 2 == 1) {
                    w.text += L'"';
                    ++p;
                }
                continue;
            }
            if (*p == L'"') {
                w.quoted = true;
                if (in_quotes && p[1] == L'"') {
                    w.text += L'"';
                    p += 2;
                    continue;
                }
                in_quotes = !in_quotes;
                ++p;
                continue;
            }
            w.text += *p++;
        }
        words.push_back(w);
    }
}

/* The names that the pattern `pattern` matches, each with the pattern's
** folder part before it, in name order (letter case aside, then as they
** are); none when it matches nothing. */
std::vector<std::wstring> expand(const std::wstring &pattern)
{
    std::vector<std::wstring> names;
    std::string utf8;
    if (!narrow(pattern, CP_UTF8, &utf8))
        return names;
    wide_name asked;
    if (!system_name(utf8.c_str(), &asked))
        return names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(asked.text, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    std::wstring folder = pattern.substr(0, own_name_start(pattern.c_str()));
    do {
        if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
            names.push_back(folder + found.cFileName);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::sort(names.begin(), names.end(), [](const std::wstring &a, const std::wstring &b) {
        int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
        return order != CSTR_EQUAL ? order == CSTR_LESS_THAN : a < b;
    });
    return names;
}

} // namespace

void take_arguments(int *argc, char ***argv)
{
    static std::vector<std::string> texts;
    static std::vector<char *> pointers;
    texts.clear();
    for (const word &w : split_command_line(GetCommandLineW())) {
        bool pattern = !w.quoted && !texts.empty() && w.text.find_first_of(L"*?") != std::wstring::npos;
        std::vector<std::wstring> names = pattern ? expand(w.text) : std::vector<std::wstring>();
        if (names.empty())
            names.push_back(w.text);
        for (const std::wstring &name : names) {
            std::string utf8;
            narrow(name, CP_UTF8, &utf8);
            texts.push_back(utf8);
        }
    }
    pointers.clear();
    for (std::string &text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    *argc = static_cast<int>(texts.size());
    *argv = pointers.data();
}

/*
** Consoles.
*/
namespace {

/* The console handle behind `stream`, or null when it is not a console. */
HANDLE console_of(std::FILE *stream)
{
    HANDLE handle = handle_of(_fileno(stream));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

/* Write `count` UTF-16 units on the console `console`. */
void write_console_units(HANDLE console, const wchar_t *units, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        DWORD part = static_cast<DWORD>(std::min<std::size_t>(count - done, 16384));
        DWORD written = 0;
        if (WriteConsoleW(console, units + done, part, &written, nullptr) == 0 || written == 0)
            return;
        done += written;
    }
}

/* Write `count` bytes of text in code page `code_page` on the console
** `console` as the characters they are, in pieces that end where a
** character does (a byte that is not invalid UTF-8 shows as U+FFFD). */
void write_console(HANDLE console, const char *bytes, std::size_t count, unsigned code_page)
{
    wchar_t units[4096];
    while (count > 0) {
        std::size_t part = std::min<std::size_t>(count, sizeof units / sizeof units[0]);
        if (code_page == CP_UTF8 && part < count)
            while (part > 1 && (static_cast<unsigned char>(bytes[part]) & 0xC0) == 0x80)
                --part;
        int length = MultiByteToWideChar(code_page, 0, bytes, static_cast<int>(part), units,
                                         static_cast<int>(sizeof units / sizeof units[0]));
        if (length <= 0)
            return;
        write_console_units(console, units, static_cast<std::size_t>(length));
        bytes += part;
        count -= part;
    }
}

UINT output_code_page_before = 0;

void put_code_page_back() { SetConsoleOutputCP(output_code_page_before); }

/* The console's Ctrl-C, Ctrl-Break or close ends the program without its
** exit handlers: the console's code page is put back here too. */
BOOL WINAPI put_code_page_back_on_stop(DWORD)
{
    put_code_page_back();
    return FALSE;
}

} // namespace

void write_message(std::FILE *stream, const char *text, unsigned code_page, const char *name)
{
    const char *mark = name != nullptr ? std::strstr(text, "%s") : nullptr;
    std::size_t before = mark != nullptr ? static_cast<std::size_t>(mark - text) : std::strlen(text);
    const char *after = mark != nullptr ? mark + 2 : text + before;
    std::size_t name_length = mark != nullptr ? std::strlen(name) : 0;
    wide_name wide;
    int units = mark != nullptr ? to_wide(name, name_length, CP_UTF8, &wide) : -1;
    if (HANDLE console = console_of(stream)) {
        std::fflush(stream);
        write_console(console, text, before, code_page);
        if (units >= 0)
            write_console_units(console, wide.text, static_cast<std::size_t>(units));
        else if (mark != nullptr)
            write_console(console, name, name_length, code_page);
        write_console(console, after, std::strlen(after), code_page);
        return;
    }
    std::fwrite(text, 1, before, stream);
    if (mark != nullptr) {
        /* The name in the message's code page, where each of its
        ** characters has a place there (no "best fit"), else as it is. */
        static_assert(name_room * 2 < 128 * 1024, "the name's bytes are on the stack");
        char bytes[name_room * 2];
        BOOL defaulted = FALSE;
        int length = units > 0 && code_page != CP_UTF8
                         ? WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.text, units, bytes, sizeof bytes,
                                               nullptr, &defaulted)
                         : 0;
        if (length > 0 && !defaulted)
            std::fwrite(bytes, 1, static_cast<std::size_t>(length), stream);
        else
            std::fwrite(name, 1, name_length, stream);
    }
    std::fputs(after, stream);
}

void consoles_take_utf8()
{
    if (console_of(stdout) == nullptr && console_of(stderr) == nullptr)
        return;
    output_code_page_before = GetConsoleOutputCP();
    if (output_code_page_before == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0)
        return;
    std::atexit(put_code_page_back);
    SetConsoleCtrlHandler(put_code_page_back_on_stop, TRUE);
}

bool shows_colour(int fd)
{
    HANDLE handle = handle_of(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0)
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

namespace {

std::wstring hold_line;

/* Say so and wait for a key, on the console itself. */
void wait_for_key()
{
    std::fflush(stdout);
    std::fflush(stderr);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    hold_line.insert(0, L"\n");
    write_console_units(GetStdHandle(STD_OUTPUT_HANDLE), hold_line.data(), hold_line.size());
    FlushConsoleInputBuffer(input);
    INPUT_RECORD record;
    DWORD got = 0;
    while (ReadConsoleInputW(input, &record, 1, &got) != 0 && got == 1)
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
            return;
}

/* True under Wine, whose console, when the program alone has it, is the
** Unix terminal that it was started from, which stays when it ends. */
bool under_wine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace

void hold_own_console(const char *line)
{
    DWORD processes[2];
    DWORD mode = 0;
    if (under_wine() || GetConsoleProcessList(processes, 2) != 1 || GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) == 0 ||
        GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0)
        return;
    wide_name wide;
    int units = to_wide(line, std::strlen(line), CP_UTF8, &wide);
    hold_line.assign(wide.text, static_cast<std::size_t>(units > 0 ? units : 0));
    std::atexit(wait_for_key);
}

void binary_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

/* A write to a pipe whose reader has gone fails on its own here. */
void ignore_broken_pipes() {}

/* No lock: a handle kept open on the image would stop the rename that
** replaces it. */
int lock_file(const char *) { return -1; }

/* A directory cannot be opened at all; its failure is told apart as on
** POSIX, where a directory opens and its read fails with EISDIR.  A
** pattern that matched no file (take_arguments left it as it was) is a
** file that is not there. */
int open_input(const char *name)
{
    wide_name wide;
    if (!system_name(name, &wide))
        return -1;
    if (std::wcspbrk(wide.text, L"*?") != nullptr && std::wcsncmp(wide.text, L"\\\\?\\", 4) != 0) {
        errno = ENOENT;
        return -1;
    }
    int fd = _wopen(wide.text, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesW(wide.text);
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
    wide_name wide;
    if (!system_name(name, &wide))
        return false;
    HANDLE handle = CreateFileW(wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

/* The pending file (its system name), or empty, and the lock over it. */
wchar_t pending_file[32768 + 8];
SRWLOCK pending_lock = SRWLOCK_INIT;

/* The console's Ctrl-C, Ctrl-Break or close: delete the pending file and
** let the next handler (the system's, which ends the process) have the
** event.  The lock is kept until the end. */
BOOL WINAPI on_console_stop(DWORD)
{
    AcquireSRWLockExclusive(&pending_lock);
    if (pending_file[0] != L'\0')
        DeleteFileW(pending_file);
    return FALSE;
}

} // namespace

namespace {
/* Set while guard_saves holds the handler for a whole run of saves. */
bool guarded_run = false;
} // namespace

void guard_save()
{
    if (!guarded_run)
        SetConsoleCtrlHandler(on_console_stop, TRUE);
}

void end_guard()
{
    if (!guarded_run)
        SetConsoleCtrlHandler(on_console_stop, FALSE);
}

void guard_saves()
{
    SetConsoleCtrlHandler(on_console_stop, TRUE);
    guarded_run = true;
}

void end_guarded_saves()
{
    guarded_run = false;
    SetConsoleCtrlHandler(on_console_stop, FALSE);
}

/* NUL takes the bytes and drops them, as /dev/null does, and is written in
** place; any other device is refused, as it is for reading: a port or a
** printer can hold a write for good. */
output_lookup find_output(const char *name, std::string *target, file_facts *facts)
{
    *target = name;
    wide_name wide;
    if (!system_name(name, &wide)) {
        if (errno != ENODEV)
            return output_lookup::unresolved;
        if (!is_nul(name))
            return output_lookup::refused;
        *facts = file_facts{};
        return output_lookup::file;
    }
    HANDLE handle = CreateFileW(wide.text, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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

bool name_taken(const char *name)
{
    wide_name wide;
    if (!system_name(name, &wide))
        return errno == ENODEV;
    return GetFileAttributesW(wide.text) != INVALID_FILE_ATTRIBUTES;
}

/* The one attribute that bars a write is read-only. */
bool may_write(const std::string &path)
{
    wide_name wide;
    if (!system_name(path.c_str(), &wide))
        return false;
    DWORD attributes = GetFileAttributesW(wide.text);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = errno_for(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

int open_output_in_place(const char *name)
{
    wide_name wide;
    if (!system_name(name, &wide)) {
        if (errno != ENODEV || !is_nul(name))
            return -1;
        std::wcscpy(wide.text, L"NUL");
    }
    return _wopen(wide.text, _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int create_pending_file(const std::string &path, bool)
{
    wide_name wide;
    if (!system_name(path.c_str(), &wide))
        return -1;
    std::size_t length = std::wcslen(wide.text);
    if (length >= sizeof pending_file / sizeof pending_file[0]) {
        errno = ENAMETOOLONG;
        return -1;
    }
    AcquireSRWLockExclusive(&pending_lock);
    HANDLE handle = CreateFileW(wide.text, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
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
            DeleteFileW(wide.text);
        } else {
            std::wmemcpy(pending_file, wide.text, length + 1);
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

/* A hard link would share the old image's file with the backup; the tools
** copy instead, by the save that every Windows file system takes. */
bool link_pending_file(const std::string &, const std::string &)
{
    errno = ENOTSUP;
    return false;
}

bool remove_file(const char *name)
{
    wide_name wide;
    if (!system_name(name, &wide))
        return false;
    if (DeleteFileW(wide.text) != 0)
        return true;
    errno = errno_for(GetLastError());
    return false;
}

bool narrow_permissions(int, unsigned) { return true; }

/* Windows files have no permission bits; what a file has beyond its bytes
** is its attributes, of which the new file takes the hidden, system,
** archive and not-indexed ones (read-only is off on every output that may
** be replaced).  Its access control list is the folder's, as for any new
** file there. */
bool keep_description(int fd, const std::string &target, const file_facts &, bool)
{
    wide_name wide;
    if (!system_name(target.c_str(), &wide))
        return false;
    DWORD old = GetFileAttributesW(wide.text);
    if (old == INVALID_FILE_ATTRIBUTES) {
        errno = errno_for(GetLastError());
        return false;
    }
    constexpr DWORD kept =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (old & kept) != 0 ? old & kept : FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &basic, sizeof basic) == 0) {
        errno = errno_for(GetLastError());
        return false;
    }
    return true;
}

void reserve_file_space(int, unsigned long long) {}

bool flush_file(int fd) { return _commit(fd) == 0; }

bool flush_data(int fd) { return _commit(fd) == 0; }

void flush_directory_of(const std::string &) {}

bool rename_pending_file(const std::string &target)
{
    wide_name wide;
    if (!system_name(target.c_str(), &wide))
        return false;
    AcquireSRWLockExclusive(&pending_lock);
    bool renamed = MoveFileExW(pending_file, wide.text, MOVEFILE_REPLACE_EXISTING) != 0;
    int error = renamed ? 0 : errno_for(GetLastError());
    if (renamed)
        pending_file[0] = L'\0';
    ReleaseSRWLockExclusive(&pending_lock);
    errno = error;
    return renamed;
}

void drop_pending_file()
{
    AcquireSRWLockExclusive(&pending_lock);
    if (pending_file[0] != L'\0')
        DeleteFileW(pending_file);
    pending_file[0] = L'\0';
    ReleaseSRWLockExclusive(&pending_lock);
}

unsigned long long name_bits()
{
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ULL ^
           static_cast<unsigned long long>(GetCurrentProcessId()) << 32;
}
