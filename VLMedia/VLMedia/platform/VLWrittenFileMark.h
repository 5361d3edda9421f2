#pragma once

#include <QString>

// The mark left on a file this program wrote in place: the extended attribute
// "user.vidlore.written" holding "<size>:<modification time in ms since the
// epoch>" of the file right after the write. The watch-folder helper compares
// it with the file when the file changed since it handed it over: a match is
// the program's own write (an update into its source), anything else (a copy
// that resumed, a user's edit) a new version. Setting an attribute changes
// only the file's ctime, so the mark does not stale itself. On a filesystem
// without user attributes there is no mark.
class VLWrittenFileMark {
public:
    static constexpr const char *AttributeName = "user.vidlore.written";

    // The mark's value for the file as it is now, "" when it cannot be read.
    static QString currentValue(const QString &path);
    // Marks the file as it is now; false when the file or its filesystem
    // takes no mark.
    static bool mark(const QString &path);
    // The stored mark, "" for none.
    static QString storedValue(const QString &path);
};
