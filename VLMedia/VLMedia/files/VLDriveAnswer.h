#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Whether the drive holding a folder answers now, asked so that the caller
// never waits on a drive that stopped answering (a FUSE or network share
// whose server hangs, a disk that stalls): the mount holding the folder is
// told by the mount table alone, then what the caller is about to touch is
// looked at on a thread of its own, waited for at most `patience`: the
// folder's status, its listing with the status of each name in it, and the
// first byte of each file asked for. A look under way at the same drive
// (another thread's) is waited for within the same patience; a look left
// waiting keeps its drive silent: later questions about that drive answer at
// once, until the look returns. Any thread.
class VLDriveAnswer {
public:
    // True where all of it answered (a name may be missing: that is an
    // answer); false where the drive kept the look waiting, with the mount
    // point of that drive in `mountPoint`. `files`: read a byte of each;
    // `eachFile`: of each file in the folder too, and of the file of the
    // same name beside the folder (a hidden folder's copy, and the film it
    // is for).
    static bool answers(const QString &folder, QString *mountPoint = nullptr, const QStringList &files = {},
                        bool eachFile = false, std::chrono::milliseconds patience = std::chrono::seconds(4));
};
