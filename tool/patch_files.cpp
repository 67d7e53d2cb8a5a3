/*
** Loading images and scripts for dravik-patch over the platform layer, and
** over mmap where the system maps files.
*/
#include "patch_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#if DRAVIK_MAPPED_LOAD
#include <sys/mman.h>
#endif

#include "file_read.h"

namespace {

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

/* Read `size` bytes, the whole file, into a new block. */
char *read_block(int fd, std::size_t size, const char *name, std::string *why)
{
    char *block = allocate_block(size);
    if (block == nullptr) {
        *why = cannot_read(name, ENOMEM);
        return nullptr;
    }
    std::ptrdiff_t got = read_fully(fd, block, size);
    if (got != static_cast<std::ptrdiff_t>(size)) {
        /* A file cut short meanwhile reads fewer bytes than it had. */
        *why = cannot_read(name, got < 0 ? errno : EIO);
        std::free(block);
        return nullptr;
    }
    return block;
}

/* Read a file that is not a regular file (a pipe) to its end. */
bool read_stream(int fd, const char *name, file_bytes *file, std::string *why)
{
    std::size_t capacity = 65536;
    char *block = static_cast<char *>(std::malloc(capacity));
    std::size_t length = 0;
    while (block != nullptr) {
        std::ptrdiff_t got = read_fully(fd, block + length, capacity - length);
        if (got < 0) {
            *why = cannot_read(name, errno);
            std::free(block);
            return false;
        }
        length += static_cast<std::size_t>(got);
        if (length > max_file_length) {
            *why = std::string(name) + " is larger than 2 GiB - 1 bytes";
            std::free(block);
            return false;
        }
        if (length < capacity) {
            file->data = block;
            file->size = length;
            return true;
        }
        capacity *= 2;
        char *grown = static_cast<char *>(std::realloc(block, capacity));
        if (grown == nullptr)
            std::free(block);
        block = grown;
    }
    *why = cannot_read(name, ENOMEM);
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
    if (image->size > image_read_limit) {
        void *map = mmap(nullptr, image->size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *why = cannot_read(name, errno);
            close_file(fd);
            return false;
        }
        image->data = static_cast<char *>(map);
        image->mapped = image->size;
        close_file(fd);
        return true;
    }
#endif
    if (image->size != 0) {
        image->data = read_block(fd, image->size, name, why);
        if (image->data == nullptr) {
            close_file(fd);
            return false;
        }
    }
    close_file(fd);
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
        loaded = read_stream(fd, name, text, why);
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
            text->data = read_block(fd, text->size, name, why);
            loaded = text->data != nullptr;
        } else {
            text->data = static_cast<char *>(map);
            text->mapped = text->size;
        }
    }
    close_file(fd);
    return loaded;
}

void release_file(file_bytes *file)
{
#if DRAVIK_MAPPED_LOAD
    if (file->mapped != 0)
        munmap(file->data, file->mapped);
    else
#endif
        std::free(file->data);
    *file = file_bytes{};
}

bool same_file_still(const char *name, const file_identity &identity)
{
    file_facts now;
    if (!describe_file(name, &now))
        return false;
    return now.device == identity.device && now.inode == identity.inode && now.size == identity.size &&
           now.modified == identity.modified && now.changed == identity.changed;
}
