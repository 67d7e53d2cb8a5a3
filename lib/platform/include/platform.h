/*
** The platform layer: what the load, the save and the driver do
** differently on a POSIX system (Linux) and on Windows, behind one set of
** procedures, so that the code above stays the same on both.  The build
** takes platform_posix.cpp or platform_windows.cpp, by the target system.
** Internal to the tool; not installed.
**
** Files are reached through the C runtime's descriptors on both systems.
** Every file is opened in binary mode, so that its bytes are read and
** written as they are (a Windows runtime in text mode would drop the CR of
** each CR LF, end the read at a Ctrl-Z byte and write CR LF for every LF),
** and no descriptor is inherited by a program that the process starts.
** Blocks are released with free() on both systems (allocate_block takes
** them from malloc, or on POSIX from posix_memalign for large ones); a
** mapped script is released with release_script instead.
**
** Only the POSIX build maps the back of a large script instead of reading
** it (DRAVIK_MAPPED_LOAD, see script_load.cpp; the maps and their guard
** against a file cut short are in mapped_file.h); a Windows build reads
** every script whole with plain reads.  Threads are side_work.h's.
*/
#ifndef DRAVIK_PLATFORM_H
#define DRAVIK_PLATFORM_H

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#define DRAVIK_MAPPED_LOAD 0
#else
#define DRAVIK_MAPPED_LOAD 1
#endif

/* What the system says of a file. */
struct file_facts {
    bool regular = false;
    bool directory = false;
    /* Length in bytes (regular files). */
    unsigned long long size = 0;
    /* Modification and change times, in the system's own units: equal
    ** values mean the file was not written in between. */
    long long modified = 0;
    long long changed = 0;
    /* Permission bits, owner and group (POSIX; 0 on Windows). */
    unsigned permissions = 0;
    unsigned owner = 0;
    unsigned group = 0;
    /* Which file it is: the device and file number (on Windows the
    ** volume's serial number and the file's index on it; both 0 where the
    ** file system gives none, the file then known by its name alone). */
    unsigned long long device = 0;
    unsigned long long inode = 0;
    /* How many names (hard links) the file has (POSIX; 0 on Windows). */
    unsigned long long links = 0;
};

/* True when `now` describes a file as it was at `then`: no write has
** changed its length or its times in between. */
inline bool unwritten_since(const file_facts &then, const file_facts &now)
{
    return now.size == then.size && now.modified == then.modified && now.changed == then.changed;
}

/* The characters after which a file's own name begins in a path: the
** slash, and on Windows also the backslash and the colon of a drive. */
extern const char path_separators[];

/*
** Names and messages.  On POSIX a file name is the bytes given, and a
** message the bytes it is.  On Windows the programs take their arguments
** as the system holds them (UTF-16) and carry every name as UTF-8, which
** the platform layer turns back into UTF-16 for every call that names a
** file, so that each name Windows can hold reaches the file it names.
*/
#if defined(_WIN32)
constexpr bool names_are_utf8 = true;
#else
constexpr bool names_are_utf8 = false;
#endif

/* Whether a file that was read, and can no longer be described for a
** reason other than its name having gone (ENOENT, ENOTDIR), is told as
** that failure instead of as a change: on Windows, where the reason is
** the system's own (a path it cannot take, a denied access); not on
** POSIX, where the tools have always told it as a change. */
constexpr bool describe_failures_told = names_are_utf8;

/* Replace *argc and *argv by the program's arguments.  On Windows they are
** read from the command line as the system holds it, split as the C
** runtime splits it, turned into UTF-8, and each argument with a '*' or
** '?' outside quotes is replaced by the names of the files that it
** matches, in name order (letter case aside), or left as it is when it
** matches none.  Nothing on POSIX, where the shell has done all that.  The
** new arguments live until the program ends. */
void take_arguments(int *argc, char ***argv);

/* Write `text`, in code page `code_page` (866, 1251, or 65001 for UTF-8),
** on `stream`, with the file name `name` (unless null) in place of its one
** "%s".  On POSIX this is fprintf: the bytes as they are.  On Windows, to
** a console, the characters are written as the characters they are,
** whatever code page the console has; to a file or a pipe, as the bytes,
** with the name in `code_page` where each of its characters has a place
** there, else in UTF-8. */
void write_message(std::FILE *stream, const char *text, unsigned code_page, const char *name);

/* Let the consoles of standard output and error show the UTF-8 text that
** the companion tools write, until the program ends (Windows: the
** console's output code page is UTF-8 meanwhile, and put back at the end;
** nothing on POSIX, where the terminal's own setting is left alone). */
void consoles_take_utf8();

/* Whether colour escape sequences written on `fd` show as colour: a
** terminal on POSIX, but one whose TERM is "dumb"; on Windows a console that takes them (its virtual
** terminal processing is switched on here where the system has it). */
bool shows_colour(int fd);

/* When the console that the program runs in was made for it alone (it was
** started by a double-click or a drop on it in Explorer, not from a
** console or a script), and input and output are that console, let the
** program wait for a key at its end, after the line `line` (UTF-8), so
** that its messages can be read before the window closes.  Nothing on
** POSIX, nor under Wine, where such a console is the Unix terminal that
** the program was started from. */
void hold_own_console(const char *line);

/* Put standard input, output and error in binary mode, so that every
** message reaches the console as the bytes it is and a script read from
** standard input comes as its bytes (a no-op on POSIX). */
void binary_standard_streams();

/* Let a write to a pipe whose reader has gone fail (EPIPE) instead of
** ending the program (POSIX: SIGPIPE ignored; Windows has no such
** signal, and does so already). */
void ignore_broken_pipes();

/* Open `name` read-only.  Returns the descriptor, or -1 with errno set
** (EISDIR for a directory on both systems: on POSIX at the read). */
int open_input(const char *name);

/* Fill *facts for the open file `fd`; false with errno set. */
bool describe_open_file(int fd, file_facts *facts);

/* Move the position of `fd` as lseek does and return the new one, or -1
** with errno set: ESPIPE or EINVAL for a file that cannot seek (a pipe, a
** terminal or console, a procfs file). */
long long seek_file(int fd, long long offset, int whence);

/* One read or write of at most `count` bytes, as read(2) and write(2):
** the number of bytes moved, 0 at end of file, or -1 with errno set
** (EINTR included: the caller retries). */
std::ptrdiff_t read_some(int fd, char *into, std::size_t count);
std::ptrdiff_t write_some(int fd, const char *bytes, std::size_t count);

/* Close `fd`; false when the close reports a failure. */
bool close_file(int fd);

/* A new block of `size` (not 0) bytes for a file's bytes and their zeros,
** released with free(); null when there is no memory for it. */
char *allocate_block(std::size_t size);

/* The size of a huge page, where the system has them (POSIX: x86-64
** Linux), by which large blocks are aligned and backed. */
constexpr std::size_t huge_page = std::size_t{2} * 1024 * 1024;

/* Ask the system to back the whole huge pages inside [block, block +
** size) with huge pages, before they are first touched: a fresh block
** costs far fewer page faults so (POSIX; nothing on Windows). */
void advise_huge_pages(char *block, std::size_t size);

/* What the system says of the file `name` (its links followed); false
** with errno set. */
bool describe_file(const char *name, file_facts *facts);

/* Take an advisory lock on the regular file `name` for a run that reads
** it and then replaces it, waiting while another process holds one, so
** that two such runs take turns (POSIX: flock, LOCK_EX, which a program
** that takes no lock does not see).  The lock is on the file that stands
** at `name` once it is had: one replaced meanwhile (by the run that held
** the lock) is locked afresh.  Returns a descriptor that holds the lock
** until it is closed with close_file, or -1 when none was taken (no file,
** not a regular file, a file system without locks; on Windows always,
** where a file open for its lock could not be renamed over): the run
** goes on without it. */
int lock_file(const char *name);

/*
** The save's side.  A save writes a new file beside its output, the
** pending file, and renames it over the output once every byte is in it.
** Where the file system has unnamed files (Linux: O_TMPFILE, on ext4,
** tmpfs, xfs, btrfs), the new file has no name until then, so that no
** stop, SIGKILL included, can leave it behind; it is then named beside
** the output just before the rename (or, where there is no output yet,
** given the output's name at once).  A program stopped part way (any
** signal whose default ends it; on Windows the console's Ctrl-C,
** Ctrl-Break or close) removes the pending file first, while guard_save
** is in force.
*/

/* What find_output found at an output name. */
enum class output_lookup {
    file,       /* a file, which stands at the name: *target and *facts say which */
    none,       /* no file: *target is where the new one goes */
    unresolved, /* the name cannot be resolved (a loop, a name too long, no access): errno says why */
    refused,    /* a symbolic link that the system will not follow here (errno EACCES), as it
                ** would refuse an open of the name for writing */
};

/* The file that the output name `name` stands for, in *target: on POSIX
** the file that its symbolic links lead to, each link followed by the
** system itself, so that its rules for links hold (a link in a sticky
** directory, under fs.protected_symlinks, that the system will not
** follow is `refused`); on Windows the name itself.  A link whose file
** does not exist leads to where that file would be, as an open that
** creates the name would make it there. */
output_lookup find_output(const char *name, std::string *target, file_facts *facts);

/* True when something (a file, a directory, a link) stands at `name`. */
bool name_taken(const char *name);

/* True when the existing file `path` may be written by this process. */
bool may_write(const std::string &path);

/* Open an existing output that is not a regular file (a device, a FIFO)
** for writing in place.  Returns the descriptor, or -1 with errno set. */
int open_output_in_place(const char *name);

/* Create the new file `path` exclusively, write-only, with ordinary read
** and write permission (less the umask) when `for_new_output`, with the
** owner's alone otherwise (the old output's bits are put on it later, with
** keep_description), and make it the pending file.  Returns the
** descriptor, or -1 with errno set (EEXIST when the name is taken). */
int create_pending_file(const std::string &path, bool for_new_output);

/* Create an unnamed new file in the directory `directory` ("" for the
** current one), with the permission of create_pending_file.  Returns the
** descriptor, or -1 with errno set: ENOTSUP when the file system (or the
** system: Windows) has no unnamed files, or one could not be named later,
** and a named file is to be made instead. */
int create_unnamed_file(const std::string &directory, bool for_new_output);

/* Give the unnamed file `fd` the name `path`, which must be free, and make
** it the pending file.  False with errno set (EEXIST when the name is
** taken). */
bool name_unnamed_file(int fd, const std::string &path);

/* Give the new file `fd` what the old output `target` has beyond its
** bytes: its owner and group where the process may (a run as root keeps a
** user's file that user's) when `owner` is set, its permission bits (less
** the set-user-ID and set-group-ID bits where the owner or the group
** cannot be kept), and its extended attributes, its access control list
** among them (and no list where it has none).  On Windows its hidden,
** system, archive and not-indexed attributes.  False with errno set when
** the bits or an attribute cannot be given (a file-system capability that
** cannot be is dropped, as the set-user-ID bit is). */
bool keep_description(int fd, const std::string &target, const file_facts &old, bool owner);

/* Take from the new file `fd` every permission bit (of the owner's, the
** group's and the others' read, write and execute) that `permissions`
** lacks, so that a copy of a file is read by no one who may not read the
** file; nothing on Windows, whose files have no such bits, nor on a file
** system that keeps none (FAT: the change is refused, EPERM).  False with
** errno set when the bits cannot be changed otherwise. */
bool narrow_permissions(int fd, unsigned permissions);

/* Tell the file system that the new file `fd` is to hold `size` bytes, so
** that it places them at once instead of as they are written out (Linux:
** fallocate, the file's length left as it is; nothing elsewhere).  Only a
** hint: a file system that cannot is written as it would have been, and a
** disk too full for the bytes is the write's to report. */
void reserve_file_space(int fd, unsigned long long size);

/* Force the bytes of the open file `fd` to the disk; false with errno set
** when that fails. */
bool flush_file(int fd);

/* Force the bytes of the open file `fd` to the disk, and only what of its
** description reading them needs (POSIX: fdatasync); false with errno set
** when that fails. */
bool flush_data(int fd);

/* Force the entry of `target` in its directory to the disk, where the
** system can (a rename is durable once its directory is); nothing on
** Windows, which has no such call. */
void flush_directory_of(const std::string &target);

/* Give the existing file `existing` (a path whose last part is not a
** symbolic link: a target of find_output) the further name `path`, which
** must be free, as a hard link (its bytes and description are the file's
** own), and make `path` the pending file.  False with errno set: EEXIST
** when the name is taken; EXDEV, EPERM, EMLINK or ENOTSUP when the file
** system will not link the file there (always ENOTSUP on Windows, whose
** tools copy instead). */
bool link_pending_file(const std::string &existing, const std::string &path);

/* Remove the file `name` (a link itself, not what it leads to); false with
** errno set. */
bool remove_file(const char *name);

/* Rename the pending file over `target`, replacing it; nothing to do when
** the pending file is `target` itself (an unnamed file given the output's
** name).  True when done; the pending file is then no longer pending.
** False with the pending file still there and pending. */
bool rename_pending_file(const std::string &target);

/* Remove the pending file, if there is one. */
void drop_pending_file();

/* Put the removal of the pending file in place for the time of one save,
** and take it away again.  On POSIX every signal whose default action
** ends the program and that the program does not ignore removes it, and
** then ends the program as the signal would have (a handler of the
** program's own for a fault, SIGSEGV or SIGBUS, is left alone); a
** file-size limit reached part way makes the write fail (EFBIG) instead
** of ending the program. */
void guard_save();
void end_guard();

/* The same removal put in place once for a whole run of saves, and taken
** away at its end, for a program that saves many files one after another:
** guard_save and end_guard then leave it in place, and a signal between
** two saves ends the program as it would have without it (there is no
** pending file then).  Not nested. */
void guard_saves();
void end_guarded_saves();

/* Bits that differ from one call to the next and from one process to the
** next, for naming pending files. */
unsigned long long name_bits();

#endif
