#include "core/controller/VLBlockedCallProbe.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The calls an opening makes on a user's file or its folder.
constexpr std::array FileCalls = {
#ifdef SYS_open
    long(SYS_open),
#endif
#ifdef SYS_stat
    long(SYS_stat),
#endif
#ifdef SYS_lstat
    long(SYS_lstat),
#endif
#ifdef SYS_access
    long(SYS_access),
#endif
#ifdef SYS_readlink
    long(SYS_readlink),
#endif
#ifdef SYS_getdents
    long(SYS_getdents),
#endif
#ifdef SYS_openat2
    long(SYS_openat2),
#endif
#ifdef SYS_faccessat2
    long(SYS_faccessat2),
#endif
    long(SYS_openat),      long(SYS_newfstatat), long(SYS_fstat),    long(SYS_statx),     long(SYS_statfs),
    long(SYS_fstatfs),     long(SYS_faccessat),  long(SYS_readlinkat), long(SYS_getdents64), long(SYS_read),
    long(SYS_pread64),     long(SYS_readv),      long(SYS_preadv),   long(SYS_preadv2),   long(SYS_lseek),
    long(SYS_close),       long(SYS_getxattr),   long(SYS_lgetxattr), long(SYS_fgetxattr), long(SYS_listxattr),
    long(SYS_llistxattr),  long(SYS_flistxattr), long(SYS_fadvise64), long(SYS_readahead), long(SYS_chdir),
    long(SYS_fchdir),      long(SYS_mmap),
};

} // namespace

pid_t VLBlockedCallProbe::currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}

std::optional<bool> VLBlockedCallProbe::isInFileCall(pid_t thread)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(thread));
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    char line[256];
    const ssize_t size = ::read(descriptor, line, sizeof line - 1);
    ::close(descriptor);
    if (size <= 0)
        return std::nullopt;
    line[size] = '\0';
    // "running", "-1 ..." (waiting outside a call, or preempted), or the
    // call's number and its arguments.
    char *end = nullptr;
    const long call = std::strtol(line, &end, 10);
    if (end == line)
        return false;
    for (const long fileCall : FileCalls) {
        if (call == fileCall)
            return true;
    }
    return false;
}
