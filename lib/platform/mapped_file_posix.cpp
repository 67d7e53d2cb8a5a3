/*
** Mapped files over mmap, and their guard over the SIGBUS and SIGSEGV
** handlers (POSIX systems; mapped_file.h).
**
** Both guards share the handlers.  SIGBUS is the system's word for a page
** of a file that cannot be had: within the guarded run's mapping it jumps
** back to the run; within a guarded mapping it puts a page of fresh memory
** (zeros) in place of the lost one, marks the mapping and lets the access
** go on.  SIGSEGV is taken only during a run, for its owner's writes.
** The guarded mappings are kept in a few slots that the handler reads in
** whichever thread faults, so they are atomic; a slot is free while its
** length is 0.  The slots are taken and freed, and the handlers put in
** place and taken away, by one thread.
*/
#include "mapped_file.h"

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__linux__) && !defined(MADV_POPULATE_READ)
#define MADV_POPULATE_READ 22
#endif

namespace {

/* Mapping with MAP_POPULATE reads the file's pages in at once, where the
** system has it. */
#if defined(MAP_POPULATE)
constexpr int read_ahead = MAP_POPULATE;
#else
constexpr int read_ahead = 0;
#endif

/* Back the whole huge pages from `at` (on a huge page) with huge pages. */
void advise_huge(char *at, std::size_t length)
{
#if defined(MADV_HUGEPAGE)
    if (length >= huge_page)
        madvise(at, length / huge_page * huge_page, MADV_HUGEPAGE);
#else
    (void)at;
    (void)length;
#endif
}

struct guarded_slot {
    std::atomic<std::uintptr_t> start;
    std::atomic<std::uintptr_t> length;
    std::atomic<bool> writable;
    std::atomic<bool> lost;
};
guarded_slot slots[8];

/* The guarded run: its mapping, its owner's answer to a fault, and where
** a lost page returns to. */
std::uintptr_t run_start = 0;
std::uintptr_t run_length = 0;
fault_answer (*run_fault)(std::size_t) = nullptr;
sigjmp_buf run_lost;

/* The number of guards in force (guarded mappings, and the run), and the
** actions and mask that the handlers stand in for. */
int guards = 0;
struct sigaction earlier_bus_action;
struct sigaction earlier_segv_action;
bool bus_was_blocked = false;
std::uintptr_t page_bytes = 0;

/* Where `at` lies in [start, start + length), or length when outside. */
std::uintptr_t offset_in(std::uintptr_t at, std::uintptr_t start, std::uintptr_t length)
{
    return at - start < length ? at - start : length;
}

void on_bus_error(int, siginfo_t *info, void *)
{
    int saved_errno = errno;
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (run_length != 0 && offset_in(at, run_start, run_length) < run_length)
        siglongjmp(run_lost, 1);
    for (guarded_slot &s : slots) {
        std::uintptr_t length = s.length.load();
        if (length == 0 || offset_in(at, s.start.load(), length) == length)
            continue;
        int protection = s.writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
        void *page = static_cast<char *>(info->si_addr) - at % page_bytes;
        if (mmap(page, page_bytes, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            s.lost.store(true);
            errno = saved_errno;
            return;
        }
    }
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    errno = saved_errno;
}

void on_segv(int, siginfo_t *info, void *)
{
    int saved_errno = errno;
    std::uintptr_t offset = offset_in(reinterpret_cast<std::uintptr_t>(info->si_addr), run_start, run_length);
    fault_answer answer = offset < run_length ? run_fault(offset) : fault_answer::not_ours;
    errno = saved_errno;
    if (answer == fault_answer::made_writable)
        return;
    if (answer == fault_answer::lost)
        siglongjmp(run_lost, 1);
    sigaction(SIGSEGV, &earlier_segv_action, nullptr);
}

struct sigaction handler_of(void (*handler)(int, siginfo_t *, void *))
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return action;
}

/* One more guard in force: at the first, the SIGBUS handler put in place
** and, but for a run, which lets its signals through itself, the signal
** let through on this thread. */
void hold_guard(bool for_run)
{
    if (guards++ != 0)
        return;
    page_bytes = page_size();
    struct sigaction bus = handler_of(on_bus_error);
    sigaction(SIGBUS, &bus, &earlier_bus_action);
    bus_was_blocked = false;
    if (for_run)
        return;
    sigset_t faults;
    sigset_t earlier_mask;
    sigemptyset(&faults);
    sigaddset(&faults, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &faults, &earlier_mask);
    bus_was_blocked = sigismember(&earlier_mask, SIGBUS) == 1;
}

/* One guard less: after the last, the earlier action and mask are back. */
void drop_guard()
{
    if (--guards != 0)
        return;
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    if (bus_was_blocked) {
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGBUS);
        pthread_sigmask(SIG_BLOCK, &faults, nullptr);
    }
}

guarded_slot *slot_of(const char *start)
{
    for (guarded_slot &s : slots)
        if (s.length.load() != 0 && s.start.load() == reinterpret_cast<std::uintptr_t>(start))
            return &s;
    return nullptr;
}

} // namespace

std::size_t page_size()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

char *map_file(int fd, std::size_t length)
{
    void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | read_ahead, fd, 0);
    return map == MAP_FAILED ? nullptr : static_cast<char *>(map);
}

char *map_fresh(std::size_t length)
{
    /* A huge page more than asked for, of which a start on a huge page is
    ** kept and the rest given back. */
    void *reserved = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    char *start = static_cast<char *>(reserved);
    std::size_t head = (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    char *base = start + head;
    if (head != 0)
        munmap(start, head);
    munmap(base + length, huge_page - head);
    advise_huge(base, length);
    return base;
}

bool map_file_over(char *at, std::size_t length, int fd, std::size_t offset, bool writable)
{
    int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    return mmap(at, length, protection, MAP_PRIVATE | MAP_FIXED, fd, static_cast<off_t>(offset)) != MAP_FAILED;
}

bool map_fresh_over(char *at, std::size_t length)
{
    if (mmap(at, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
        return false;
#if defined(MADV_HUGEPAGE)
    /* All of it, a part short of a huge page at its end too: that part
    ** may join the block's fresh memory after it. */
    madvise(at, length, MADV_HUGEPAGE);
#endif
    return true;
}

int bring_in(char *at, std::size_t length)
{
#if defined(MADV_POPULATE_READ)
    if (madvise(at, length, MADV_POPULATE_READ) != 0 && errno != EINVAL)
        return errno;
#else
    (void)at;
    (void)length;
#endif
    return 0;
}

bool make_mapping_writable(char *at, std::size_t length) { return mprotect(at, length, PROT_READ | PROT_WRITE) == 0; }

void unmap(char *at, std::size_t length) { munmap(at, length); }

bool read_at(int fd, char *into, std::size_t count, std::size_t offset)
{
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool guard_mapping(const char *start, std::size_t length, bool writable)
{
    for (guarded_slot &s : slots) {
        if (s.length.load() != 0)
            continue;
        hold_guard(false);
        s.lost.store(false);
        s.writable.store(writable);
        s.start.store(reinterpret_cast<std::uintptr_t>(start));
        s.length.store(length);
        return true;
    }
    return false;
}

void let_zeros_be_written(const char *start)
{
    if (guarded_slot *s = slot_of(start))
        s->writable.store(true);
}

bool mapping_lost(const char *start)
{
    const guarded_slot *s = slot_of(start);
    return s != nullptr && s->lost.load();
}

bool unguard_mapping(const char *start)
{
    guarded_slot *s = slot_of(start);
    if (s == nullptr)
        return false;
    bool lost = s->lost.load();
    s->length.store(0);
    drop_guard();
    return lost;
}

bool run_guarded(const char *start, std::size_t length, fault_answer (*on_fault)(std::size_t offset),
                 void (*work)(void *context), void *context)
{
    hold_guard(true);
    run_fault = on_fault;
    run_start = reinterpret_cast<std::uintptr_t>(start);
    run_length = length;
    struct sigaction segv = handler_of(on_segv);
    sigaction(SIGSEGV, &segv, &earlier_segv_action);
    sigset_t faults;
    sigset_t earlier_mask;
    sigemptyset(&faults);
    sigaddset(&faults, SIGBUS);
    sigaddset(&faults, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &faults, &earlier_mask);
    bool whole = sigsetjmp(run_lost, 1) == 0;
    if (whole)
        work(context);
    pthread_sigmask(SIG_SETMASK, &earlier_mask, nullptr);
    sigaction(SIGSEGV, &earlier_segv_action, nullptr);
    run_length = 0;
    drop_guard();
    return whole;
}
