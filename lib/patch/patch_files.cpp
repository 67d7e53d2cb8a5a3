/*
** Loading images and scripts for dravik-patch over the platform layer:
** read, or mapped where the system maps files, every mapping guarded
** against the file being cut short (mapped_file.h) while it is mapped.
*/
#include "patch_files.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file_read.h"
#include "mapped_file.h"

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
        image->data = map_file(fd, image->size);
        if (image->data == nullptr) {
            *why = cannot_read(name, errno);
            close_file(fd);
            return false;
        }
        image->mapped = image->size;
        guard_mapping(image->data, image->mapped, false);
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
        let_zeros_be_written(image->data);
        if (!make_mapping_writable(image->data, image->mapped))
            return false;
        image->writable = true;
        return true;
    }
    char *block = allocate_block(image->size);
    if (block == nullptr)
        return false;
    std::memcpy(block, image->data, image->size);
    image->lost = unguard_mapping(image->data) || image->lost;
    unmap(image->data, image->mapped);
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
        char *map = nullptr;
#if DRAVIK_MAPPED_LOAD
        map = map_file(fd, text->size);
#endif
        if (map == nullptr) {
            /* A system or a file system that does not map: read it. */
            loaded = read_whole(fd, name, text, why);
        } else {
            text->data = map;
            text->mapped = text->size;
#if DRAVIK_MAPPED_LOAD
            guard_mapping(text->data, text->mapped, false);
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
        unguard_mapping(file->data);
        unmap(file->data, file->mapped);
    } else
#endif
        std::free(file->data);
    *file = file_bytes{};
}

bool lost_while_mapped(const file_bytes &file)
{
#if DRAVIK_MAPPED_LOAD
    if (file.mapped != 0)
        return file.lost || mapping_lost(file.data);
#endif
    return file.lost;
}

bool same_file_still(const char *name, const file_identity &identity, int *error)
{
    *error = 0;
    file_facts now;
    if (!describe_file(name, &now)) {
        *error = errno;
        return false;
    }
    return now.device == identity.device && now.inode == identity.inode && unwritten_since(identity, now);
}

bool file_unchanged(const void *watched_file_context)
{
    const auto *watched = static_cast<const watched_file *>(watched_file_context);
    int error = 0;
    return same_file_still(watched->name, *watched->identity, &error);
}
