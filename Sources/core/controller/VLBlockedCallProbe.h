#pragma once

#include <QStringList>

#include <optional>

#include <sys/types.h>

// What a thread of this process is waiting in, as the kernel tells it
// (/proc/self/task/TID/syscall): whether it sits in a call on a file (open,
// stat, read, statfs, readlink, a folder listing...), where a drive or share
// that stopped answering holds it. A thread that runs, or waits for a lock,
// another thread or the main thread, is not in one.
class VLBlockedCallProbe {
public:
    // The calling thread's id, for isInFileCall().
    static pid_t currentThread();
    // Nothing when the kernel does not tell (no such file, another system).
    static std::optional<bool> isInFileCall(pid_t thread);
    // The files that threads of this process wait to write to, or to settle
    // on their drive, now (empty where the kernel does not tell).
    static QStringList filesBeingWritten();
    // The files that threads of this process wait to read, or to look at
    // through a descriptor (its status, a seek), now.
    static QStringList filesBeingRead();
};
