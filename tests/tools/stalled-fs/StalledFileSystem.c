/* stalled-fs: a FUSE file system of one regular file that stops answering, as
 * a network share, an sshfs or NFS mount or a dying USB drive does: the calls
 * chosen with --stall (its status, opening it, reading it, writing it) wait until they are
 * interrupted, the file system is unmounted, or the process gets SIGUSR1,
 * which releases every stalled call and the ones after it. Each call that
 * begins to stall says "stalled" on the standard output. The root folder
 * always answers. The file's bytes are those of --content FILE (its size
 * then) or zeros of SIZE. For the tests of what a stalled file must not hold.
 *
 *   stalled-fs [--stall read,open,stat,write] [--answer-first BYTES] [--content FILE] MOUNTPOINT NAME [SIZE]
 *
 * With --answer-first, reads of the file's first BYTES answer all the same
 * (a share that stalls part-way through a long read). Stays in the foreground; unmount with fusermount -u MOUNTPOINT. Without
 * --stall only reads stall. The file opens for writing only with "write"
 * among the stalled calls; what is written is taken and dropped.
 *
 *   stalled-fs --backing DIR [--stall read,open,stat,write,sync,link] [--deaf|--eio] [--share-locks] MOUNTPOINT
 *
 * The whole folder DIR instead, passed through (folders, files made, written,
 * renamed, linked and removed), as a home on a NAS: the chosen calls answer until the
 * process gets SIGUSR2, and stall from then on until SIGUSR1 (a drive that
 * answered at first and then stopped; "armed" on the standard output says
 * so; SIGUSR2 after a release stalls them again). "stat" is every status but the root's,
 * "open" opening and making files, "write" writing, syncing and truncating,
 * "sync" syncing alone (a file written whole that waits only to reach the
 * disk), "link" reading a link ("stat" stalls that too).
 * With --deaf a stalled call does not end when its caller gives up: as on a
 * real share, the kernel then keeps the calling thread in it, even past
 * SIGKILL, until the call is released or the file system ends. With --eio the
 * chosen calls fail with EIO once armed instead of stalling (a failing disk),
 * until SIGUSR1. Its flocks stay in this mount, as on a share that keeps
 * locks on each machine; with --share-locks they are taken on the backing
 * files instead, so that they reach every other mount of DIR and DIR itself,
 * as on a share whose locks reach every machine. */
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char file_path[4096];
static off_t file_size;
static int content = -1;
static int stall_stat, stall_open, stall_read = 1;
static off_t answer_first;
static volatile sig_atomic_t released;
static volatile int unmounting;
/* --backing: the folder passed through; its stalls wait for SIGUSR2. */
static char backing[4096];
static int stall_write, stall_sync, stall_link, deaf, fail_eio, share_locks;
static volatile sig_atomic_t armed;
static void stalled_destroy(void *data);

static void release(int signal_number)
{
    (void)signal_number;
    released = 1;
}

/* Says so on the standard output, for the caller to wait on. */
static void arm(int signal_number)
{
    (void)signal_number;
    /* Armed again after a release, it stalls again (a share that stops
     * answering a second time). */
    released = 0;
    armed = 1;
    const ssize_t told = write(STDOUT_FILENO, "armed\n", 6);
    (void)told;
}

/* 0 once released; -EINTR when the caller gave up or the file system ends. */
static int stall(void)
{
    const struct timespec pause = {0, 20 * 1000 * 1000};
    struct fuse *fs = fuse_get_context()->fuse;
    /* Said on the standard output, for a caller to wait until a call is held. */
    if (!released) {
        const ssize_t told = write(STDOUT_FILENO, "stalled\n", 8);
        (void)told;
    }
    while (!released && !unmounting && (deaf || !fuse_interrupted()) && !fuse_exited(fs))
        nanosleep(&pause, NULL);
    return released ? 0 : -EINTR;
}

static int stalled_getattr(const char *path, struct stat *st)
{
    memset(st, 0, sizeof *st);
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    if (stall_stat) {
        const int stalled = stall();
        if (stalled != 0)
            return stalled;
    }
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = file_size;
    return 0;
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
    if (stall_open) {
        const int stalled = stall();
        if (stalled != 0)
            return stalled;
    }
    return (info->flags & O_ACCMODE) != O_RDONLY && !stall_write ? -EACCES : 0;
}

static int stalled_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *info)
{
    (void)path;
    (void)info;
    if (stall_read && offset + (off_t)size > answer_first) {
        const int stalled = stall();
        if (stalled != 0)
            return stalled;
    }
    if (offset >= file_size)
        return 0;
    if ((off_t)size > file_size - offset)
        size = (size_t)(file_size - offset);
    if (content < 0) {
        memset(buffer, 0, size);
        return (int)size;
    }
    const ssize_t got = pread(content, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int stalled_write(const char *path, const char *buffer, size_t size, off_t offset,
                         struct fuse_file_info *info)
{
    (void)path;
    (void)buffer;
    (void)offset;
    (void)info;
    const int stalled = stall();
    return stalled != 0 ? stalled : (int)size;
}

static int stalled_truncate(const char *path, off_t size)
{
    (void)size;
    if (strcmp(path, file_path) != 0)
        return -ENOENT;
    return stall_write ? 0 : -EACCES;
}

/* The pass-through of --backing. */
static void backing_path(char *out, const char *path)
{
    snprintf(out, 4096, "%s%s", backing, path);
}

static int stall_if(int kind)
{
    if (!armed || !kind)
        return 0;
    if (fail_eio)
        return released ? 0 : -EIO;
    return stall();
}

#define BACKING(path) \
    char real[4096]; \
    backing_path(real, path)

static int backing_getattr(const char *path, struct stat *st)
{
    if (strcmp(path, "/") != 0) {
        const int stalled = stall_if(stall_stat);
        if (stalled != 0)
            return stalled;
    }
    BACKING(path);
    return lstat(real, st) == 0 ? 0 : -errno;
}

/* A link's target is read on its drive: it stalls with "link", and with
   "stat", as the link's status does. */
static int backing_readlink(const char *path, char *buffer, size_t size)
{
    const int stalled = stall_if(stall_link || stall_stat);
    if (stalled != 0)
        return stalled;
    BACKING(path);
    const ssize_t length = readlink(real, buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

static int backing_readdir(const char *path, void *buffer, fuse_fill_dir_t fill, off_t offset,
                           struct fuse_file_info *info)
{
    (void)offset;
    (void)info;
    BACKING(path);
    DIR *folder = opendir(real);
    if (!folder)
        return -errno;
    struct dirent *entry;
    while ((entry = readdir(folder)) != NULL)
        fill(buffer, entry->d_name, NULL, 0);
    closedir(folder);
    return 0;
}

/* What a caller makes is its own, as on a share: the file system runs as
 * root, its callers may be any user. */
static void give_to_caller(const char *real)
{
    const struct fuse_context *caller = fuse_get_context();
    if (lchown(real, caller->uid, caller->gid) != 0)
        return;
}

static int backing_mkdir(const char *path, mode_t mode)
{
    BACKING(path);
    if (mkdir(real, mode) != 0)
        return -errno;
    give_to_caller(real);
    return 0;
}

static int backing_rmdir(const char *path)
{
    BACKING(path);
    return rmdir(real) == 0 ? 0 : -errno;
}

static int backing_unlink(const char *path)
{
    BACKING(path);
    return unlink(real) == 0 ? 0 : -errno;
}

static int backing_rename(const char *from, const char *to)
{
    char real_from[4096];
    char real_to[4096];
    backing_path(real_from, from);
    backing_path(real_to, to);
    return rename(real_from, real_to) == 0 ? 0 : -errno;
}

static int backing_link(const char *from, const char *to)
{
    char real_from[4096];
    char real_to[4096];
    backing_path(real_from, from);
    backing_path(real_to, to);
    return link(real_from, real_to) == 0 ? 0 : -errno;
}

static int backing_chmod(const char *path, mode_t mode)
{
    BACKING(path);
    return chmod(real, mode) == 0 ? 0 : -errno;
}

static int backing_chown(const char *path, uid_t uid, gid_t gid)
{
    BACKING(path);
    return lchown(real, uid, gid) == 0 ? 0 : -errno;
}

static int backing_truncate(const char *path, off_t size)
{
    const int stalled = stall_if(stall_write);
    if (stalled != 0)
        return stalled;
    BACKING(path);
    return truncate(real, size) == 0 ? 0 : -errno;
}

static int backing_utimens(const char *path, const struct timespec times[2])
{
    BACKING(path);
    return utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int backing_open(const char *path, struct fuse_file_info *info)
{
    const int stalled = stall_if(stall_open);
    if (stalled != 0)
        return stalled;
    BACKING(path);
    const int descriptor = open(real, info->flags & ~O_NOFOLLOW);
    if (descriptor < 0)
        return -errno;
    info->fh = (uint64_t)descriptor;
    return 0;
}

static int backing_create(const char *path, mode_t mode, struct fuse_file_info *info)
{
    const int stalled = stall_if(stall_open);
    if (stalled != 0)
        return stalled;
    BACKING(path);
    const int descriptor = open(real, info->flags | O_CREAT, mode);
    if (descriptor < 0)
        return -errno;
    give_to_caller(real);
    info->fh = (uint64_t)descriptor;
    return 0;
}

static int backing_read(const char *path, char *buffer, size_t size, off_t offset, struct fuse_file_info *info)
{
    (void)path;
    const int stalled = stall_if(stall_read);
    if (stalled != 0)
        return stalled;
    const ssize_t got = pread((int)info->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int backing_write(const char *path, const char *buffer, size_t size, off_t offset, struct fuse_file_info *info)
{
    (void)path;
    const int stalled = stall_if(stall_write);
    if (stalled != 0)
        return stalled;
    const ssize_t put = pwrite((int)info->fh, buffer, size, offset);
    return put < 0 ? -errno : (int)put;
}

static int backing_ftruncate(const char *path, off_t size, struct fuse_file_info *info)
{
    (void)path;
    const int stalled = stall_if(stall_write);
    if (stalled != 0)
        return stalled;
    return ftruncate((int)info->fh, size) == 0 ? 0 : -errno;
}

static int backing_fsync(const char *path, int data_only, struct fuse_file_info *info)
{
    (void)path;
    (void)data_only;
    const int stalled = stall_if(stall_write || stall_sync);
    if (stalled != 0)
        return stalled;
    return fsync((int)info->fh) == 0 ? 0 : -errno;
}

static int backing_release(const char *path, struct fuse_file_info *info)
{
    (void)path;
    close((int)info->fh);
    return 0;
}

/* --share-locks: a folder opened holds its backing folder, for its flocks. */
static int backing_opendir(const char *path, struct fuse_file_info *info)
{
    BACKING(path);
    const int descriptor = open(real, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return -errno;
    info->fh = (uint64_t)descriptor;
    return 0;
}

static int backing_releasedir(const char *path, struct fuse_file_info *info)
{
    (void)path;
    close((int)info->fh);
    return 0;
}

static int backing_flock(const char *path, struct fuse_file_info *info, int operation)
{
    (void)path;
    return flock((int)info->fh, operation) == 0 ? 0 : -errno;
}

static int backing_statfs(const char *path, struct statvfs *st)
{
    (void)path;
    return statvfs(backing, st) == 0 ? 0 : -errno;
}

/* Calls `handler` on `number`; a call it interrupts goes on. */
static void on_signal(int number, void (*handler)(int))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, NULL);
}

static int serve_backing(char *program, const char *mount_point)
{
    on_signal(SIGUSR2, arm);

    struct fuse_operations operations;
    memset(&operations, 0, sizeof operations);
    operations.getattr = backing_getattr;
    operations.readdir = backing_readdir;
    operations.readlink = backing_readlink;
    operations.mkdir = backing_mkdir;
    operations.rmdir = backing_rmdir;
    operations.unlink = backing_unlink;
    operations.rename = backing_rename;
    operations.link = backing_link;
    operations.chmod = backing_chmod;
    operations.chown = backing_chown;
    operations.truncate = backing_truncate;
    operations.utimens = backing_utimens;
    operations.open = backing_open;
    operations.create = backing_create;
    operations.read = backing_read;
    operations.write = backing_write;
    operations.ftruncate = backing_ftruncate;
    operations.fsync = backing_fsync;
    operations.release = backing_release;
    operations.statfs = backing_statfs;
    operations.destroy = stalled_destroy;
    /* Without flock the kernel keeps the locks itself, in this mount alone. */
    if (share_locks) {
        operations.opendir = backing_opendir;
        operations.releasedir = backing_releasedir;
        operations.flock = backing_flock;
    }
    char *arguments[] = {program, (char *)mount_point, "-f", "-o",
                         "allow_other,default_permissions,fsname=stalled,attr_timeout=0,entry_timeout=0,"
                         "negative_timeout=0,direct_io",
                         NULL};
    return fuse_main(5, arguments, &operations, NULL);
}

static void stalled_destroy(void *data)
{
    (void)data;
    unmounting = 1;
}

static int usage(void)
{
    fprintf(stderr, "usage: stalled-fs [--stall read,open,stat,write] [--content FILE] MOUNTPOINT NAME [SIZE]\n"
                    "       stalled-fs --backing DIR [--stall read,open,stat,write] [--deaf|--eio] [--share-locks] "
                    "MOUNTPOINT\n");
    return 2;
}

int main(int argc, char **argv)
{
    int next = 1;
    while (next < argc && strncmp(argv[next], "--", 2) == 0) {
        if (strcmp(argv[next], "--deaf") == 0) {
            deaf = 1;
            next += 1;
            continue;
        }
        if (strcmp(argv[next], "--eio") == 0) {
            fail_eio = 1;
            next += 1;
            continue;
        }
        if (strcmp(argv[next], "--share-locks") == 0) {
            share_locks = 1;
            next += 1;
            continue;
        }
        if (next + 1 >= argc)
            return usage();
        if (strcmp(argv[next], "--stall") == 0) {
            const char *calls = argv[next + 1];
            stall_stat = strstr(calls, "stat") != NULL;
            stall_open = strstr(calls, "open") != NULL;
            stall_read = strstr(calls, "read") != NULL;
            stall_write = strstr(calls, "write") != NULL;
            stall_sync = strstr(calls, "sync") != NULL;
            stall_link = strstr(calls, "link") != NULL;
        } else if (strcmp(argv[next], "--backing") == 0) {
            if (realpath(argv[next + 1], backing) == NULL) {
                perror(argv[next + 1]);
                return 1;
            }
        } else if (strcmp(argv[next], "--answer-first") == 0) {
            answer_first = (off_t)strtoll(argv[next + 1], NULL, 10);
        } else if (strcmp(argv[next], "--content") == 0) {
            content = open(argv[next + 1], O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (content < 0 || fstat(content, &st) != 0) {
                perror(argv[next + 1]);
                return 1;
            }
            file_size = st.st_size;
        } else {
            return usage();
        }
        next += 2;
    }
    if (backing[0] != '\0') {
        if (argc - next != 1)
            return usage();
        on_signal(SIGUSR1, release);
        return serve_backing(argv[0], argv[next]);
    }
    if (argc - next != (content < 0 ? 3 : 2))
        return usage();
    snprintf(file_path, sizeof file_path, "/%s", argv[next + 1]);
    if (content < 0)
        file_size = (off_t)strtoll(argv[next + 2], NULL, 10);

    on_signal(SIGUSR1, release);

    struct fuse_operations operations;
    memset(&operations, 0, sizeof operations);
    operations.getattr = stalled_getattr;
    operations.readdir = stalled_readdir;
    operations.open = stalled_open;
    operations.read = stalled_read;
    operations.write = stalled_write;
    operations.truncate = stalled_truncate;
    operations.destroy = stalled_destroy;
    /* Foreground, threaded (a stalled call holds no other request), readable
     * by every user, and nothing kept by the kernel: every status and read
     * reaches the file system. */
    char *arguments[] = {argv[0], argv[next], "-f", "-o",
                         "allow_other,fsname=stalled,attr_timeout=0,entry_timeout=0,negative_timeout=0,direct_io",
                         NULL};
    return fuse_main(5, arguments, &operations, NULL);
}
