#include "core/controller/VLBlockedCallProbe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <iterator>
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

using Kind = VLBlockedCallProbe::FileCall::Kind;

// The calls on a user's file or its folder, each with the argument that
// holds the file: its descriptor for Writes and Reads, its name for ByName,
// with the argument holding the descriptor of the folder the name is
// relative to (-1: the current folder). An empty name with a descriptor for
// the folder is that descriptor's file.
struct CallOnFile {
    long call;
    Kind kind;
    int file;
    int folder = -1;
};
constexpr CallOnFile CallsOnFiles[] = {
    // Writing to a file or settling it on its drive.
    {SYS_write, Kind::Writes, 0},
    {SYS_pwrite64, Kind::Writes, 0},
    {SYS_writev, Kind::Writes, 0},
    {SYS_pwritev, Kind::Writes, 0},
    {SYS_pwritev2, Kind::Writes, 0},
    {SYS_fsync, Kind::Writes, 0},
    {SYS_fdatasync, Kind::Writes, 0},
    {SYS_ftruncate, Kind::Writes, 0},
    {SYS_fallocate, Kind::Writes, 0},
    {SYS_sync_file_range, Kind::Writes, 0},
    // Reading a file or looking at it through its descriptor.
    {SYS_read, Kind::Reads, 0},
    {SYS_pread64, Kind::Reads, 0},
    {SYS_readv, Kind::Reads, 0},
    {SYS_preadv, Kind::Reads, 0},
    {SYS_preadv2, Kind::Reads, 0},
    {SYS_lseek, Kind::Reads, 0},
    {SYS_fstat, Kind::Reads, 0},
    {SYS_fstatfs, Kind::Reads, 0},
    {SYS_fgetxattr, Kind::Reads, 0},
    {SYS_flistxattr, Kind::Reads, 0},
    {SYS_fadvise64, Kind::Reads, 0},
    {SYS_readahead, Kind::Reads, 0},
#ifdef SYS_getdents
    {SYS_getdents, Kind::Reads, 0},
#endif
    {SYS_getdents64, Kind::Reads, 0},
    {SYS_close, Kind::Reads, 0},
    {SYS_fchdir, Kind::Reads, 0},
    {SYS_mmap, Kind::Reads, 4},
    // Opening a file or looking at it by its name.
#ifdef SYS_open
    {SYS_open, Kind::ByName, 0},
#endif
#ifdef SYS_stat
    {SYS_stat, Kind::ByName, 0},
#endif
#ifdef SYS_lstat
    {SYS_lstat, Kind::ByName, 0},
#endif
#ifdef SYS_access
    {SYS_access, Kind::ByName, 0},
#endif
#ifdef SYS_readlink
    {SYS_readlink, Kind::ByName, 0},
#endif
#ifdef SYS_openat2
    {SYS_openat2, Kind::ByName, 1, 0},
#endif
#ifdef SYS_faccessat2
    {SYS_faccessat2, Kind::ByName, 1, 0},
#endif
    {SYS_openat, Kind::ByName, 1, 0},
    {SYS_newfstatat, Kind::ByName, 1, 0},
    {SYS_statx, Kind::ByName, 1, 0},
    {SYS_faccessat, Kind::ByName, 1, 0},
    {SYS_readlinkat, Kind::ByName, 1, 0},
    {SYS_statfs, Kind::ByName, 0},
    {SYS_getxattr, Kind::ByName, 0},
    {SYS_lgetxattr, Kind::ByName, 0},
    {SYS_listxattr, Kind::ByName, 0},
    {SYS_llistxattr, Kind::ByName, 0},
    {SYS_chdir, Kind::ByName, 0},
};

const CallOnFile *callOnFile(long call)
{
    const auto found = std::find_if(std::begin(CallsOnFiles), std::end(CallsOnFiles),
                                    [call](const CallOnFile &known) { return known.call == call; });
    return found != std::end(CallsOnFiles) ? found : nullptr;
}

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
QString namedFile(const ParsedCall &call, const CallOnFile &naming, int memory)
{
    const QByteArray name = nameAt(memory, call.arguments[size_t(naming.file)]);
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
    // A write is not a look at a file: an opening does not write.
    const CallOnFile *known = callOnFile(call);
    return known && known->kind != Kind::Writes;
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
        const CallOnFile *known = callOnFile(call->call);
        if (!known)
            continue;
        FileCall found;
        found.kind = known->kind;
        if (known->kind != Kind::ByName)
            found.file = descriptorPath(call->arguments[size_t(known->file)]);
        else if (memory >= 0)
            found.file = namedFile(*call, *known, memory);
        if (found.file.isEmpty())
            continue;
        found.identity = task.toLatin1() + ' ' + QByteArray::fromStdString(*line);
        calls.append(found);
    }
    if (memory >= 0)
        ::close(memory);
    return calls;
}
