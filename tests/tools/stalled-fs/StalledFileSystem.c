/* stalled-fs: a FUSE file system of one regular file whose reads never
 * answer, as a network share or a FUSE drive that stopped answering: its
 * name and size are given, its attributes answer at once, every read of its
 * content waits until the read is interrupted or the file system is
 * unmounted. For the tests of what a blocked read must not hold.
 *
 *   stalled-fs MOUNTPOINT NAME SIZE   (stays in the foreground; unmount with
 *                                      fusermount -u MOUNTPOINT) */
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char file_path[4096];
static off_t file_size;
static volatile int unmounting;

static int stalled_getattr(const char *path, struct stat *st)
{
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, file_path) == 0) {
        st->st_mode = S_IFREG | 0644;
        st->st_nlink = 1;
        st->st_size = file_size;
        return 0;
    }
    return -ENOENT;
}

static int stalled_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                           struct fuse_file_info *info)
{
    (void)offset;
    (void)info;
    if (strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", NULL, 0);
    fill(buffer, "..", NULL, 0);
    fill(buffer, file_path + 1, NULL, 0);
    return 0;
}

static int stalled_open(const char *path, struct fuse_file_info *info)
{
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    if ((info->flags & O_ACCMODE) != O_RDONLY)
        return -EACCES;
    return 0;
}

static int stalled_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *info)
{
    (void)path;
    (void)buffer;
    (void)size;
    (void)offset;
    (void)info;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    struct fuse *fs = fuse_get_context()->fuse;
    while (!unmounting && !fuse_interrupted() && !fuse_exited(fs))
        nanosleep(&pause, NULL);
    return -EINTR;
}

static void stalled_destroy(void *data)
{
    (void)data;
    unmounting = 1;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: stalled-fs MOUNTPOINT NAME SIZE\n");
        return 2;
    }
    snprintf(file_path, sizeof file_path, "/%s", argv[2]);
    file_size = (off_t)strtoll(argv[3], NULL, 10);
    struct fuse_operations operations;
    memset(&operations, 0, sizeof operations);
    operations.getattr = stalled_getattr;
    operations.readdir = stalled_readdir;
    operations.open = stalled_open;
    operations.read = stalled_read;
    operations.destroy = stalled_destroy;
    /* Foreground, threaded (a stalled read holds no other request), and
     * readable by every user. */
    char *arguments[] = {argv[0], argv[1], "-f", "-o", "allow_other,fsname=stalled", NULL};
    return fuse_main(5, arguments, &operations, NULL);
}
