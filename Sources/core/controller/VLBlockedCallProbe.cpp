#include "core/controller/VLBlockedCallProbe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
// first argument is the descriptor.
constexpr std::array ReadCalls = {
    long(SYS_read),      long(SYS_pread64),    long(SYS_readv),      long(SYS_preadv),    long(SYS_preadv2),
    long(SYS_lseek),     long(SYS_fstat),      long(SYS_fstatfs),    long(SYS_fgetxattr), long(SYS_flistxattr),
    long(SYS_fadvise64), long(SYS_readahead),  long(SYS_getdents64), long(SYS_close),
};

// The calls that name a file: which argument holds its name, and which one
// the folder it is relative to (-1: the current folder). An empty name with
// a descriptor for the folder is that descriptor's file.
struct NamingCall {
    long call;
    int name;
    int folder;
};
constexpr NamingCall NamingCalls[] = {
#ifdef SYS_open
    {SYS_open, 0, -1},
#endif
#ifdef SYS_stat
    {SYS_stat, 0, -1},
#endif
#ifdef SYS_lstat
    {SYS_lstat, 0, -1},
#endif
#ifdef SYS_access
    {SYS_access, 0, -1},
#endif
#ifdef SYS_readlink
    {SYS_readlink, 0, -1},
#endif
#ifdef SYS_openat2
    {SYS_openat2, 1, 0},
#endif
#ifdef SYS_faccessat2
    {SYS_faccessat2, 1, 0},
#endif
    {SYS_openat, 1, 0},     {SYS_newfstatat, 1, 0}, {SYS_statx, 1, 0},      {SYS_faccessat, 1, 0},
    {SYS_readlinkat, 1, 0}, {SYS_statfs, 0, -1},    {SYS_getxattr, 0, -1},  {SYS_lgetxattr, 0, -1},
    {SYS_listxattr, 0, -1}, {SYS_llistxattr, 0, -1}, {SYS_chdir, 0, -1},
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

// The call a line of the kernel's tells, with its arguments; nothing when
// the thread waits in none.
struct ParsedCall {
    long call = -1;
    std::array<unsigned long long, 6> arguments{};
};
std::optional<ParsedCall> parsedCall(const std::string &line)
{
    ParsedCall parsed;
    char *end = nullptr;
    parsed.call = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || parsed.call < 0)
        return std::nullopt;
    for (unsigned long long &argument : parsed.arguments) {
        const char *from = end;
        argument = std::strtoull(from, &end, 16);
        if (end == from)
            return std::nullopt;
    }
    return parsed;
}

// What a link of /proc names, as the kernel does (not the file itself: a
// look at it would wait on its drive too).
QString linkTarget(const char *link)
{
    char target[4096];
    const ssize_t size = ::readlink(link, target, sizeof target - 1);
    return size > 0 ? QFile::decodeName(QByteArray(target, int(size))) : QString();
}

// The file a descriptor of this process stands for.
QString descriptorPath(unsigned long long descriptor)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%llu", descriptor);
    return linkTarget(link);
}

// The name at `address` in this process's memory, read through the kernel,
// which answers what can be read (the caller may have moved on and its
// memory gone): "" when nothing can.
QByteArray nameAt(int memory, unsigned long long address)
{
    char name[4096];
    const ssize_t size = ::pread(memory, name, sizeof name, off_t(address));
    if (size <= 0)
        return {};
    const char *end = static_cast<const char *>(std::memchr(name, 0, size_t(size)));
    return end ? QByteArray(name, int(end - name)) : QByteArray();
}

// The file a call names by its `naming` arguments.
QString namedFile(const ParsedCall &call, const NamingCall &naming, int memory)
{
    const QByteArray name = nameAt(memory, call.arguments[size_t(naming.name)]);
    const bool relativeToDescriptor = naming.folder >= 0 && int(call.arguments[size_t(naming.folder)]) != AT_FDCWD;
    if (name.startsWith('/'))
        return QFile::decodeName(name);
    const QString folder = relativeToDescriptor ? descriptorPath(call.arguments[size_t(naming.folder)])
                                                : linkTarget("/proc/self/cwd");
    if (folder.isEmpty() || (name.isEmpty() && !relativeToDescriptor))
        return {};
    return name.isEmpty() ? folder : folder + QLatin1Char('/') + QFile::decodeName(name);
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
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::optional<std::string> line = syscallLine(pid_t(task.toInt()));
        const std::optional<ParsedCall> call = line ? parsedCall(*line) : std::nullopt;
        if (!call)
            continue;
        FileCall found;
        if (std::find(WriteCalls.begin(), WriteCalls.end(), call->call) != WriteCalls.end()) {
            found.kind = FileCall::Kind::Writes;
            found.file = descriptorPath(call->arguments[0]);
        } else if (std::find(ReadCalls.begin(), ReadCalls.end(), call->call) != ReadCalls.end()) {
            found.file = descriptorPath(call->arguments[0]);
        } else if (memory >= 0) {
            for (const NamingCall &naming : NamingCalls) {
                if (naming.call == call->call) {
                    found.kind = FileCall::Kind::ByName;
                    found.file = namedFile(*call, naming, memory);
                }
            }
        }
        if (found.file.isEmpty())
            continue;
        found.identity = task.toLatin1() + ' ' + QByteArray::fromStdString(*line);
        calls.append(found);
    }
    if (memory >= 0)
        ::close(memory);
    return calls;
}
