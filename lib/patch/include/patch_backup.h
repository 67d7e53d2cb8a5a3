/*
** The backup of an image that a patch run replaces (--backup): the image
** as it was, kept under its name and a suffix (IMAGE.orig), made before
** the new image is renamed over the image, and as safely.
**
** The new image is never written into the image: it is a new file renamed
** over it (file_save.h), so the old file, its bytes and its description,
** stays as it was and only loses the image's name.  A hard link to it under
** the backup's name, made before that rename, is therefore the image as it
** was, whole: made in one step that cannot leave half a backup, with no
** byte copied, and with the image's times and permissions.  That holds
** only while no other name leads to the old file: another hard link (of
** the user's) could later be written in place, and the backup with it.
** Should the image's own save fail after the backup is made, a backup
** that stood nowhere before is removed again, and the files are as they
** were; one that replaced an older backup (--force) cannot be put back and
** stays, so it must not be the image's own file, which is then not
** replaced and may be written in place later.  So an image with other
** links, a backup that replaces another, and an image that the file
** system will not link there (behind a symbolic link to another file
** system, a file system without hard links, Windows) are copied instead,
** by the same
** all-or-nothing save as the new image, read from the file (the image in
** memory holds the patched bytes by then) and looked at again before the
** rename, so that a backup of bytes written meanwhile is never put in
** place.  A copy is a new file: it gets read and write permission less
** the umask, not the image's bits.
*/
#ifndef DRAVIK_PATCH_BACKUP_H
#define DRAVIK_PATCH_BACKUP_H

#include <cstdio>
#include <string>

#include "patch_files.h"

/* A backup made: its name, and whether no file stood there before, so
** that a failed save of the image takes it away again. */
struct image_backup {
    std::string name;
    bool fresh = false;
    bool made = false;
};

/*
** Back up the image `image_name`, loaded as *identity describes it, as
** `backup_name`, replacing a backup that stands there only when
** `replace`.  True with *backup set, and *identity what the image is now
** (a link changes its change time), for the last look of the image's own
** save; false after telling `to` why, with nothing made: a backup that
** exists (without `replace`), one that is the image itself or not a
** regular file, a failed save, or an image that changed meanwhile
** (changed_meanwhile is then told).
*/
bool make_backup(std::FILE *to, const char *image_name, file_identity *identity, const std::string &backup_name,
                 bool replace, const std::string &changed_meanwhile, image_backup *backup);

/* Remove a backup that stood nowhere before, after the save of the image
** failed: the run then leaves the files as they were. */
void drop_backup(const image_backup &backup);

#endif
