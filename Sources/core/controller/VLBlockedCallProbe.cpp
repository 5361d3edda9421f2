#include "core/controller/VLBlockedCallProbe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// The calls that write to a file or settle it on its drive; their first
// argument is the file's descriptor.
constexpr std::array WriteCalls = {
    long(SYS_write),     long(SYS_pwrite64), long(SYS_writev),    long(SYS_pwritev), long(SYS_pwritev2),
    long(SYS_fsync),     long(SYS_fdatasync), long(SYS_ftruncate), long(SYS_fallocate),
    long(SYS_sync_file_range),
};

// The calls that read a file or look at it through its descriptor; their
// first argument is the descriptor (for the status calls, when they are
// given one: a folder's or the current folder's otherwise names no file).
constexpr std::array ReadCalls = {
    long(SYS_read),       long(SYS_pread64),    long(SYS_readv),     long(SYS_preadv),     long(SYS_preadv2),
    long(SYS_lseek),      long(SYS_fstat),      long(SYS_newfstatat), long(SYS_statx),     long(SYS_fstatfs),
    long(SYS_fgetxattr),  long(SYS_flistxattr), long(SYS_fadvise64), long(SYS_readahead),
};

// What the kernel says of `thread`'s current call: "running", "-1 ..."
// (waiting outside a call, or preempted), or the call's number and its
// arguments. Nothing when it does not tell.
std::optional<std::string> syscallLine(pid_t thread)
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
    return std::string(line, size_t(size));
}

// The call a line of the kernel's tells, with its first argument; nothing
// when the thread waits in none.
std::optional<std::pair<long, unsigned long long>> parsedCall(const std::string &line)
{
    char *end = nullptr;
    const long call = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || call < 0)
        return std::nullopt;
    const unsigned long long first = std::strtoull(end, nullptr, 16);
    return std::make_pair(call, first);
}

} // namespace

pid_t VLBlockedCallProbe::currentThread()
{
    return pid_t(::syscall(SYS_gettid));
}

std::optional<bool> VLBlockedCallProbe::isInFileCall(pid_t thread)
{
    const std::optional<std::string> line = syscallLine(thread);
    if (!line)
        return std::nullopt;
    char *end = nullptr;
    const long call = std::strtol(line->c_str(), &end, 10);
    if (end == line->c_str())
        return false;
    for (const long fileCall : FileCalls) {
        if (call == fileCall)
            return true;
    }
    return false;
}

QList<VLBlockedCallProbe::FileCall> VLBlockedCallProbe::callsOnFiles()
{
    QList<FileCall> calls;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<std::string> line = syscallLine(pid_t(task.toInt()));
        const std::optional<std::pair<long, unsigned long long>> call = line ? parsedCall(*line) : std::nullopt;
        if (!call)
            continue;
        const bool writes = std::find(WriteCalls.begin(), WriteCalls.end(), call->first) != WriteCalls.end();
        if (!writes && std::find(ReadCalls.begin(), ReadCalls.end(), call->first) == ReadCalls.end())
            continue;
        // The descriptor's file, as the kernel names it (not the file itself:
        // a look at it would wait on its drive too).
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%llu", call->second);
        char target[4096];
        const ssize_t size = ::readlink(link, target, sizeof target - 1);
        if (size > 0)
            calls.append({QFile::decodeName(QByteArray(target, int(size))), writes,
                          task.toLatin1() + ' ' + QByteArray::fromStdString(*line)});
    }
    return calls;
}
