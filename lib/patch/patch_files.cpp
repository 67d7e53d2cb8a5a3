/*
** Loading images and scripts for dravik-patch over the platform layer, and
** over mmap where the system maps files.
*/
#include "patch_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if DRAVIK_MAPPED_LOAD
#include <atomic>
#include <csignal>

#include <sys/mman.h>
#include <unistd.h>
#endif

#include "file_read.h"

namespace {

#if DRAVIK_MAPPED_LOAD
/* The mappings being watched, read by the fault handler in whichever
** thread faults: a slot is free while its length is 0. */
struct watched_mapping {
    std::atomic<std::uintptr_t> start;
    std::atomic<std::uintptr_t> length;
    std::atomic<bool> writable;
    std::atomic<bool> lost;
};
watched_mapping watched[8];
struct sigaction earlier_bus_action;
std::uintptr_t page_size = 0;

/* A lost page of a watched mapping is replaced by a page of zeros and the
** access made again; a fault anywhere else is handed to the earlier action
** by putting it back and letting the access fault again. */
void on_lost_page(int, siginfo_t *info, void *)
{
    int saved_errno = errno;
    auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (watched_mapping &w : watched) {
        std::uintptr_t length = w.length.load();
        if (length == 0 || at - w.start.load() >= length)
            continue;
        int protection = w.writable.load() ? PROT_READ | PROT_WRITE : PROT_READ;
        char *page = static_cast<char *>(info->si_addr) - (at & (page_size - 1));
        if (mmap(page, page_size, protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            w.lost.store(true);
            errno = saved_errno;
            return;
        }
    }
    sigaction(SIGBUS, &earlier_bus_action, nullptr);
    errno = saved_errno;
}

/* Watch the mapping of `file`, the handler set up at the first; a mapping
** that finds no free slot is not watched (there are more slots than the
** tools map at once). */
void watch(const file_bytes &file)
{
    if (page_size == 0) {
        page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        struct sigaction bus {};
        bus.sa_sigaction = on_lost_page;
        bus.sa_flags = SA_SIGINFO;
        sigemptyset(&bus.sa_mask);
        sigaction(SIGBUS, &bus, &earlier_bus_action);
        /* A fault whose signal is blocked would end the program instead;
        ** threads made later take this mask. */
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGBUS);
        sigprocmask(SIG_UNBLOCK, &faults, nullptr);
    }
    for (watched_mapping &w : watched) {
        if (w.length.load() != 0)
            continue;
        w.lost.store(false);
        w.writable.store(file.writable);
        w.start.store(reinterpret_cast<std::uintptr_t>(file.data));
        w.length.store(file.mapped);
        return;
    }
}

/* The slot of the mapping of `file`, or null when it is not watched. */
watched_mapping *slot_of(const file_bytes &file)
{
    for (watched_mapping &w : watched)
        if (w.length.load() != 0 && w.start.load() == reinterpret_cast<std::uintptr_t>(file.data))
            return &w;
    return nullptr;
}

/* Stop watching the mapping of `file`, before it is unmapped, keeping
** whether it lost a page. */
void unwatch(file_bytes *file)
{
    if (watched_mapping *w = slot_of(*file)) {
        file->lost = file->lost || w->lost.load();
        w->length.store(0);
    }
}
#endif

std::string cannot_read(const char *name, int error)
{
    return std::string("cannot read ") + name + ": " + std::strerror(error);
}

/* Open `name` for reading and take its status; a directory is refused as
** reading it would be.  Returns the descriptor, or -1 with *why set. */
int open_file(const char *name, file_facts *info, std::string *why)
{
    int fd = open_input(name);
    if (fd < 0) {
        *why = cannot_read(name, errno);
        return -1;
    }
    int error = !describe_open_file(fd, info) ? errno : info->directory ? EISDIR : 0;
    if (error == 0 && info->regular && info->size > max_file_length) {
        *why = std::string(name) + " is larger than 2 GiB - 1 bytes";
        close_file(fd);
        return -1;
    }
    if (error != 0) {
        *why = cannot_read(name, error);
        close_file(fd);
        return -1;
    }
    return fd;
}

/* Read the open file `fd` whole, as the tool's own load does, into
** *file (no block for an empty file); false with *why set. */
bool read_whole(int fd, const char *name, file_bytes *file, std::string *why)
{
    int error = 0;
    file->data = read_open_file_quietly(fd, 0, &file->size, &error);
    if (error == 0)
        return true;
    *why = error == EFBIG ? std::string(name) + " is larger than 2 GiB - 1 bytes" : cannot_read(name, error);
    return false;
}

} // namespace

bool load_image(const char *name, file_bytes *image, std::string *why)
{
    *image = file_bytes{};
    file_facts info;
    int fd = open_file(name, &info, why);
    if (fd < 0)
        return false;
    if (!info.regular) {
        *why = std::string(name) + " is not a regular file";
        close_file(fd);
        return false;
    }
    image->identity = info;
    image->size = static_cast<std::size_t>(info.size);
#if DRAVIK_MAPPED_LOAD
    if (image->size != 0) {
        void *map = mmap(nullptr, image->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            *why = cannot_read(name, errno);
            close_file(fd);
            return false;
        }
        image->data = static_cast<char *>(map);
        image->mapped = image->size;
        watch(*image);
        close_file(fd);
        return true;
    }
#endif
    image->writable = true;
    if (image->size != 0) {
        if (!read_whole(fd, name, image, why)) {
            close_file(fd);
            return false;
        }
    }
    close_file(fd);
    return true;
}

bool make_writable(file_bytes *image)
{
    if (image->writable)
        return true;
#if DRAVIK_MAPPED_LOAD
    if (image->size > image_read_limit) {
        /* Pages of zeros that stand in for lost ones become writable too. */
        if (watched_mapping *w = slot_of(*image))
            w->writable.store(true);
        if (mprotect(image->data, image->mapped, PROT_READ | PROT_WRITE) != 0)
            return false;
        image->writable = true;
        return true;
    }
    char *block = allocate_block(image->size);
    if (block == nullptr)
        return false;
    std::memcpy(block, image->data, image->size);
    unwatch(image);
    munmap(image->data, image->mapped);
    image->data = block;
    image->mapped = 0;
#endif
    image->writable = true;
    return true;
}

bool load_script_text(const char *name, file_bytes *text, std::string *why)
{
    *text = file_bytes{};
    file_facts info;
    int fd = open_file(name, &info, why);
    if (fd < 0)
        return false;
    text->identity = info;
    bool loaded = true;
    if (!info.regular) {
        loaded = read_whole(fd, name, text, why);
    } else if (info.size != 0) {
        text->size = static_cast<std::size_t>(info.size);
        void *map = nullptr;
#if DRAVIK_MAPPED_LOAD
        map = mmap(nullptr, text->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED)
            map = nullptr;
#endif
        if (map == nullptr) {
            /* A system or a file system that does not map: read it. */
            loaded = read_whole(fd, name, text, why);
        } else {
            text->data = static_cast<char *>(map);
            text->mapped = text->size;
#if DRAVIK_MAPPED_LOAD
            watch(*text);
#endif
        }
    }
    close_file(fd);
    return loaded;
}

void release_file(file_bytes *file)
{
#if DRAVIK_MAPPED_LOAD
    if (file->mapped != 0) {
        unwatch(file);
        munmap(file->data, file->mapped);
    } else
#endif
        std::free(file->data);
    *file = file_bytes{};
}

bool lost_while_mapped(const file_bytes &file)
{
#if DRAVIK_MAPPED_LOAD
    if (file.mapped != 0) {
        const watched_mapping *w = slot_of(file);
        return file.lost || (w != nullptr && w->lost.load());
    }
#endif
    return file.lost;
}

bool same_file_still(const char *name, const file_identity &identity)
{
    file_facts now;
    if (!describe_file(name, &now))
        return false;
    return now.device == identity.device && now.inode == identity.inode && unwritten_since(identity, now);
}
