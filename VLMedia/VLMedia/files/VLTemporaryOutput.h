#pragma once

#include <QString>
#include <QStringList>

// The names of the files and folders a job writes beside its destination
// before they take their final place: the optimising copy's folder and the
// hidden output written under a temporary name; and where an optimised copy
// that cannot be written back into its file (VLWriteBack) is kept.
class VLTemporaryOutput {
public:
    // The name prefixes of the program's own temporary outputs.
    static QStringList namePrefixes();
    // Whether `fileName` (a name, not a path) is one of them.
    static bool isTemporaryOutputName(const QString &fileName);
    // The second name a file being written back has in the optimiser's
    // folder, beside the copy.
    static QString writeBackLinkName();

    // Moves an optimised copy that cannot be written back out of the
    // optimiser's hidden folder, beside `target` under the target's name
    // numbered as outputs are ("Film-1.m4v"), never over a file. It is
    // marked as the program's own write before it has the name, so that a
    // watched folder never takes it for a new video. 0 with the new path in
    // `kept`, or the errno.
    static int keepCopyBeside(const QString &copy, const QString &target, QString *kept);
    // The same for the copy named `name` in the folder open as `folder`
    // (moved from that descriptor, whatever has the folder's name now),
    // which is at `copy`.
    static int keepCopyBeside(int folder, const QString &name, const QString &copy, const QString &target, QString *kept);
    // Gives the file open at `fd` a name beside `target`, numbered the same
    // way, never over a file (a hard link: the file keeps its other names),
    // marked as the program's own write once it has it. 0 with the new path
    // in `kept`, or the errno.
    static int linkBeside(int fd, const QString &target, QString *kept);
};
