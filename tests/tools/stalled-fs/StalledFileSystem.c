/* stalled-fs: a FUSE file system of one regular file that stops answering, as
 * a network share, an sshfs or NFS mount or a dying USB drive does: the calls
 * chosen with --stall (its status, opening it, reading it, writing it) wait until they are
 * interrupted, the file system is unmounted, or the process gets SIGUSR1,
 * which releases every stalled call and the ones after it. The root folder
 * always answers. The file's bytes are those of --content FILE (its size
 * then) or zeros of SIZE. For the tests of what a stalled file must not hold.
 *
 *   stalled-fs [--stall read,open,stat,write] [--content FILE] MOUNTPOINT NAME [SIZE]
 *
 * Stays in the foreground; unmount with fusermount -u MOUNTPOINT. Without
 * --stall only reads stall. The file opens for writing only with "write"
 * among the stalled calls; what is written is taken and dropped. */
#define FUSE_USE_VERSION 26
#include <fuse.h>

#include <errno.h>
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
static int stall_stat, stall_open, stall_read = 1, stall_write;
static volatile sig_atomic_t released;
static volatile int unmounting;

static void release(int signal_number)
{
    (void)signal_number;
    released = 1;
}

/* 0 once released; -EINTR when the caller gave up or the file system ends. */
static int stall(void)
{
    const struct timespec pause = {0, 20 * 1000 * 1000};
    struct fuse *fs = fuse_get_context()->fuse;
    while (!released && !unmounting && !fuse_interrupted() && !fuse_exited(fs))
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
    if (stall_read) {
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

static void stalled_destroy(void *data)
{
    (void)data;
    unmounting = 1;
}

static int usage(void)
{
    fprintf(stderr, "usage: stalled-fs [--stall read,open,stat,write] [--content FILE] MOUNTPOINT NAME [SIZE]\n");
    return 2;
}

int main(int argc, char **argv)
{
    int next = 1;
    while (next + 1 < argc && strncmp(argv[next], "--", 2) == 0) {
        if (strcmp(argv[next], "--stall") == 0) {
            const char *calls = argv[next + 1];
            stall_stat = strstr(calls, "stat") != NULL;
            stall_open = strstr(calls, "open") != NULL;
            stall_read = strstr(calls, "read") != NULL;
            stall_write = strstr(calls, "write") != NULL;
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
    if (argc - next != (content < 0 ? 3 : 2))
        return usage();
    snprintf(file_path, sizeof file_path, "/%s", argv[next + 1]);
    if (content < 0)
        file_size = (off_t)strtoll(argv[next + 2], NULL, 10);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = release;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, NULL);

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
