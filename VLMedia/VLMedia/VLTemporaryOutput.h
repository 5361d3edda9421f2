#pragma once

#include <QString>
#include <QStringList>

// The names of the files and folders a job writes beside its destination
// before they take their final place: the optimising copy's folder and the
// hidden output written under a temporary name; and the write-back of an
// optimised copy into a file that must keep its inode.
class VLTemporaryOutput {
public:
    // The name prefixes of the program's own temporary outputs.
    static QStringList namePrefixes();
    // Whether `fileName` (a name, not a path) is one of them.
    static bool isTemporaryOutputName(const QString &fileName);

    // Writes the file `copy` over the file `file` in place, so that the
    // file keeps its inode and with it its other hard links, permissions
    // and attributes; then syncs it. The space the copy needs is reserved
    // first: a full disk stops the write-back before a byte of `file`
    // changed. 0 or the errno of the failure; `touched` tells whether
    // `file` was already partly overwritten (it is then whole only once a
    // later write-back of the same copy succeeds).
    static int writeBack(const QString &copy, const QString &file, bool *touched = nullptr);
};
