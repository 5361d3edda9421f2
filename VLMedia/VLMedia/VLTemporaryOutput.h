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
    // The second name a file being written back has in the optimiser's
    // folder, beside the copy.
    static QString writeBackLinkName();

    // Writes the file `copy` over the file `file` in place, so that the
    // file keeps its inode and with it its other hard links, permissions
    // and attributes; then syncs it. The space the copy needs is reserved
    // first: a full disk stops the write-back before a byte of `file`
    // changed. 0 or the errno of the failure; `touched` tells whether
    // `file` was already partly overwritten (it is then whole only once a
    // later write-back of the same copy succeeds).
    //
    // With a `mark` (nanoseconds since 1970), the file's modification time
    // is that mark from before the first byte until the last is written (and
    // the present time after): a write-back cut short leaves the mark, which
    // any later change of the file replaces, so that finishing it later goes
    // only into a file no one changed since.
    static int writeBack(const QString &copy, const QString &file, bool *touched = nullptr, int64_t mark = 0);

    // Moves an optimised copy that cannot be written back out of the
    // optimiser's hidden folder, beside `target` under the target's name
    // numbered as outputs are ("Film-1.m4v"), never over a file. 0 with the
    // new path in `kept`, or the errno.
    static int keepCopyBeside(const QString &copy, const QString &target, QString *kept);
};
