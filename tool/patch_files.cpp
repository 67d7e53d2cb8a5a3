/*
** Loading images and scripts for dravik-patch over the POSIX file calls.
*/
#include "patch_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_read.h"

namespace {

file_identity identity_of(const struct stat &info)
{
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string cannot_read(const char *name, int error)
{
    return std::string("cannot read ") + name + ": " + std::strerror(error);
}

/* Open `name` for reading and take its status; a directory is refused as
** reading it would be.  Returns the descriptor, or -1 with *why set. */
int open_file(const char *name, struct stat *info, std::string *why)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = cannot_read(name, errno);
        return -1;
    }
    int error = fstat(fd, info) != 0 ? errno : S_ISDIR(info->st_mode) ? EISDIR : 0;
    if (error == 0 && S_ISREG(info->st_mode) && static_cast<std::uint64_t>(info->st_size) > longest_file) {
        *why = std::string(name) + " is larger than 2 GiB - 1 bytes";
        close(fd);
        return -1;
    }
    if (error != 0) {
        *why = cannot_read(name, error);
        close(fd);
        return -1;
    }
    return fd;
}

/* Read `size` bytes, the whole file, into a new block. */
char *read_block(int fd, std::size_t size, const char *name, std::string *why)
{
    char *block = allocate_file_block(size);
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
        if (length > longest_file) {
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
    struct stat info {};
    int fd = open_file(name, &info, why);
    if (fd < 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        *why = std::string(name) + " is not a regular file";
        close(fd);
        return false;
    }
    image->identity = identity_of(info);
    image->size = static_cast<std::size_t>(info.st_size);
    if (image->size > image_read_limit) {
        void *map = mmap(nullptr, image->size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *why = cannot_read(name, errno);
            close(fd);
            return false;
        }
        image->data = static_cast<char *>(map);
        image->mapped = image->size;
    } else if (image->size != 0) {
        image->data = read_block(fd, image->size, name, why);
        if (image->data == nullptr) {
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

bool load_script_text(const char *name, file_bytes *text, std::string *why)
{
    *text = file_bytes{};
    struct stat info {};
    int fd = open_file(name, &info, why);
    if (fd < 0)
        return false;
    text->identity = identity_of(info);
    bool loaded = true;
    if (!S_ISREG(info.st_mode)) {
        loaded = read_stream(fd, name, text, why);
    } else if (info.st_size != 0) {
        text->size = static_cast<std::size_t>(info.st_size);
        void *map = mmap(nullptr, text->size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (map == MAP_FAILED) {
            /* A file system that cannot map: read it. */
            text->data = read_block(fd, text->size, name, why);
            loaded = text->data != nullptr;
        } else {
            text->data = static_cast<char *>(map);
            text->mapped = text->size;
        }
    }
    close(fd);
    return loaded;
}

void release_file(file_bytes *file)
{
    if (file->mapped != 0)
        munmap(file->data, file->mapped);
    else
        std::free(file->data);
    *file = file_bytes{};
}

bool same_file_still(const char *name, const file_identity &identity)
{
    struct stat info {};
    if (stat(name, &info) != 0)
        return false;
    file_identity now = identity_of(info);
    return now.device == identity.device && now.inode == identity.inode && now.size == identity.size &&
           same_time(now.modified, identity.modified) && same_time(now.changed, identity.changed);
}
