/*
** The backup of an image about to be replaced (patch_backup.h): linked
** where that keeps it apart from every other name, else copied.
*/
#include "patch_backup.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_save.h"
#include "patch_apply.h"
#include "patch_report.h"

namespace {

/* The image looked at again once the link is made: a link changes its
** file's change time and count of links, so only its file, size and
** modification time must be as they were (it was looked at whole just
** before the link); what it is then is the image's identity from then on,
** for the last look of the image's own save. */
struct linked_image {
    const char *name;
    file_identity *identity;
};

bool linked_unchanged(const void *context)
{
    const auto *look = static_cast<const linked_image *>(context);
    file_facts now;
    const file_identity &was = *look->identity;
    if (!describe_file(look->name, &now) || now.device != was.device || now.inode != was.inode ||
        now.size != was.size || now.modified != was.modified)
        return false;
    *look->identity = now;
    return true;
}

/* Whether `facts` describe the file that `identity` does, unwritten. */
bool same_file(const file_facts &facts, const file_identity &identity)
{
    return facts.device == identity.device && facts.inode == identity.inode && unwritten_since(identity, facts);
}

/* How a copy of the image ended: saved, or why not. */
struct copied {
    save_outcome saved;
    std::string unread; /* the image could not be read: why */
};

/* Copy the image `image_name` into a new file saved as `backup_name`, in
** parts read from the file, with the last look `options` before the
** rename; the copy is `changed` when the file that is read is not the one
** loaded. */
copied copy_image(const char *image_name, const file_identity &identity, const std::string &backup_name,
                  const save_options &options)
{
    copied result{{save_step::done, 0}, ""};
    int fd = open_input(image_name);
    file_facts now;
    if (fd < 0 || !describe_open_file(fd, &now) || !same_file(now, identity)) {
        if (fd >= 0)
            close_file(fd);
        result.saved = {save_step::changed, 0};
        return result;
    }
    save_in_parts save;
    result.saved = begin_save(backup_name.c_str(), options, &save);
    if (result.saved.failed != save_step::done || save.direct) {
        if (save.direct)
            result.saved = {save_step::create, EINVAL, save.existed};
        close_file(fd);
        return result;
    }
    /* A new backup is no more open than the image it copies: a private
    ** image's bytes stay private. */
    if (!save.exists && !narrow_permissions(save.fd, now.permissions)) {
        result.saved = {save_step::mode, errno, save.existed};
        abandon_save(&save);
        close_file(fd);
        return result;
    }
    reserve_parts(&save, now.size);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        std::ptrdiff_t n = read_some(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result.unread = "cannot read " + std::string(image_name) + ": " + std::strerror(errno);
            abandon_save(&save);
            close_file(fd);
            return result;
        }
        if (n == 0)
            break;
        save_part(&save, buffer.data(), static_cast<std::size_t>(n));
    }
    close_file(fd);
    result.saved = end_save(&save);
    return result;
}

} // namespace

bool make_backup(std::FILE *to, const char *image_name, file_identity *identity, const std::string &backup_name,
                 bool replace, const std::string &changed_meanwhile, image_backup *backup)
{
    const file_identity loaded = *identity;
    const std::string nothing = ": nothing written";
    std::string target;
    file_facts facts;
    const output_lookup found = find_output(backup_name.c_str(), &target, &facts);
    const bool taken = found == output_lookup::file || name_taken(backup_name.c_str());
    if (taken && !replace) {
        say(to, backup_name + " exists (--force replaces it)" + nothing);
        return false;
    }
    if (found == output_lookup::file && !facts.regular) {
        say(to, "the backup " + backup_name + " is not a regular file" + nothing);
        return false;
    }
    if (found == output_lookup::file && facts.device != 0 && same_file(facts, loaded)) {
        say(to, "the backup " + backup_name + " is " + image_name + " itself" + nothing);
        return false;
    }
    /* The image looked at again before the backup takes its name: a
    ** backup of bytes written meanwhile is not put in place. */
    watched_file watched{image_name, &loaded};
    save_options options = flushed_save;
    options.still_same = file_unchanged;
    options.context = &watched;
    /* A link where no backup stands yet and the image's file has no other
    ** name (see the header); else, or where the file system will not, a
    ** copy. */
    std::string image_target;
    file_facts image_facts;
    save_outcome saved{save_step::create, ENOTSUP};
    if (!taken && find_output(image_name, &image_target, &image_facts) == output_lookup::file &&
        image_facts.links == 1 && same_file(image_facts, loaded)) {
        linked_image look{image_name, identity};
        save_options link_options = flushed_save;
        link_options.still_same = linked_unchanged;
        link_options.context = &look;
        saved = save_link(backup_name.c_str(), image_target, link_options);
    }
    copied copy{saved, ""};
    if (saved.failed == save_step::create && saved.error != EEXIST)
        copy = copy_image(image_name, loaded, backup_name, options);
    if (!copy.unread.empty()) {
        say(to, copy.unread + nothing);
        return false;
    }
    switch (copy.saved.failed) {
    case save_step::done:
        backup->name = backup_name;
        backup->fresh = !taken;
        backup->made = true;
        return true;
    case save_step::changed:
        say(to, changed_meanwhile);
        return false;
    case save_step::create:
        if (copy.saved.error == EEXIST) {
            say(to, backup_name + " exists (--force replaces it)" + nothing);
            return false;
        }
        break;
    default:
        break;
    }
    say(to, save_failure_text(backup_name, copy.saved));
    say(to, std::string("no backup of ") + image_name + " could be made" + nothing);
    return false;
}

void drop_backup(const image_backup &backup)
{
    if (backup.made && backup.fresh)
        remove_file(backup.name.c_str());
}
