/*
** Mapped files, and their guard against being cut short (POSIX systems:
** DRAVIK_MAPPED_LOAD, platform.h; a Windows build reads every file and has
** none of this).
**
** A file is mapped privately: a write to its pages changes the process's
** copy and never the file.  Mappings are laid over parts of other ones
** (fresh memory over a file's pages, a file's pages over fresh memory), so
** that a block may be made of both; lengths and offsets of the parts are
** whole pages (page_size), and the routines that make only system calls
** say so: they may be used in a fault's handler.
**
** A mapped file that another program cuts short while it is looked at
** loses the pages past its new end, and reading one raises SIGBUS, which
** would end the process.  Two guards turn that into a result:
**   - a guarded mapping (guard_mapping), from any thread and for as long
**     as it is guarded: a lost page reads as zeros from then on, and the
**     mapping is marked, so that nothing is made of what was read from it;
**   - a guarded run (run_guarded), on the calling thread: a lost page of
**     its one mapping ends the run at once, and a write to a read-only
**     page of that mapping is handed to the run's owner, who may make the
**     page writable and have the write made again (a block that grows
**     memory of its own ahead of its writes).
** The fault handlers are the process's while a guard is in force, and the
** actions that were there before are put back after the last: a fault
** anywhere else is handed to the earlier action, by putting it back and
** letting the access fault again.  A fault whose signal is blocked would
** end the program instead, so the guards let the signals through on the
** thread that guards (a thread started later takes that mask).
*/
#ifndef DRAVIK_MAPPED_FILE_H
#define DRAVIK_MAPPED_FILE_H

#include <cstddef>

#include "platform.h"

#if DRAVIK_MAPPED_LOAD

/* The size of the system's pages. */
std::size_t page_size();

/* The open file `fd`, the first `length` (not 0) bytes of it, mapped read
** only, its pages brought in as it is mapped where the system can.  Null
** with errno set when the system does not map it. */
char *map_file(int fd, std::size_t length);

/* `length` (not 0) bytes of fresh memory (zeros, writable) that start on
** a huge page, the whole huge pages in it backed by huge pages; null when
** there is no memory for it.  Released with unmap. */
char *map_fresh(std::size_t length);

/* Lay the `length` bytes of the file `fd` from `offset` over [at, at +
** length) of a mapping, writable when `writable`.  False, the memory as it
** was, when the system does not map the file there.  Only system calls. */
bool map_file_over(char *at, std::size_t length, int fd, std::size_t offset, bool writable);

/* Lay fresh memory (zeros, writable) over [at, at + length) of a mapping
** (`at` on a huge page), all of it to be backed by huge pages.  False,
** the memory as it was, when there is none.  Only system calls. */
bool map_fresh_over(char *at, std::size_t length);

/* Bring in now the file's pages mapped at [at, at + length), so that a
** file that cannot be read fails here.  Returns 0, or the error (ENOMEM:
** no memory for them); 0 also where the system cannot bring pages in
** ahead (they then come in as they are read). */
int bring_in(char *at, std::size_t length);

/* Make the mapping [at, at + length) writable; false with errno set. */
bool make_mapping_writable(char *at, std::size_t length);

/* Release the mapping [at, at + length). */
void unmap(char *at, std::size_t length);

/* Read `count` bytes of `fd` at `offset`, retrying after signals and
** partial reads; false when fewer come.  The file's position is left as it
** was.  Only system calls. */
bool read_at(int fd, char *into, std::size_t count, std::size_t offset);

/* Guard the mapping [start, start + length), writable when `writable`, as
** described above.  False when it cannot be guarded (more mappings are
** guarded at once than the tools ever make): it is then not. */
bool guard_mapping(const char *start, std::size_t length, bool writable);

/* The pages of zeros that stand in for lost pages of the guarded mapping
** at `start` are writable from now on (the mapping is being made so). */
void let_zeros_be_written(const char *start);

/* Whether the guarded mapping at `start` lost a page; false for one that
** is not guarded. */
bool mapping_lost(const char *start);

/* Stop guarding the mapping at `start` (before it is released): whether
** it lost a page; false for one that is not guarded. */
bool unguard_mapping(const char *start);

/* What the owner of a guarded run makes of a fault at `offset` of its
** mapping (a write to a read-only page of it, or an access that the
** system refused). */
enum class fault_answer {
    made_writable, /* the access is made again */
    lost,          /* the run ends, as on a lost page */
    not_ours,      /* handed to the earlier action */
};

/*
** Run work(context) on the calling thread, with the mapping [start, start
** + length) guarded for the time of it as a guarded run: true when the
** work returned, false when a lost page of the mapping ended it part way
** (nothing that the work began is undone: it must hold nothing that needs
** it).  A fault of the mapping that is not a lost page goes to
** on_fault(offset), which runs in a signal handler and so may only make
** system calls.  Runs do not nest.
*/
bool run_guarded(const char *start, std::size_t length, fault_answer (*on_fault)(std::size_t offset),
                 void (*work)(void *context), void *context);

#endif

#endif
