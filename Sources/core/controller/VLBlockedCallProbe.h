#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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
    // A thread of this process waiting in a call on a file now.
    struct FileCall {
        // The file, by the descriptor the call was given as the kernel names
        // it, or by the name it was given (read from the caller's memory).
        QString file;
        enum class Kind {
            Writes, // writes to it or settles it on its drive
            Reads,  // reads it or looks at it through its descriptor (its status, a seek)
            ByName, // opens it or looks at it by its name (its status, access, a link)
        };
        Kind kind = Kind::Reads;
        // What tells this call from the next one: the thread, the call and
        // its arguments. Equal in two looks: the call has not returned
        // between them (a reader that moves on makes new calls).
        QByteArray identity;
    };
    // Every such call now (none where the kernel does not tell).
    static QList<FileCall> callsOnFiles();
};
