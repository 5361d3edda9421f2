#pragma once

#include "FileHandle.h"
#include "Result.h"

#include <QString>

#include <functional>

namespace vl::mp4 {

// Hidden files written beside a target and renamed over it (or removed)
// when done start with this; a killed process leaves them behind.
inline constexpr char temporaryFilePrefix[] = ".vidlore-tmp-";

// Told of every temporary file a replacement makes: before it is made, and
// once it is gone (renamed over its target or removed). The framework keeps
// its record of temporaries through it. Set it before files are written.
// `creating` answers false, with why, when the file must not be made (it
// could not be recorded). `claiming` is told of an empty file made at a
// final name to hold it until a file is renamed over it; `gone` then follows
// too.
struct TemporaryFileObserver {
    std::function<bool(const QString &path, QString *error)> creating;
    std::function<bool(const QString &path)> claiming;
    std::function<void(const QString &path)> gone;
};

// Renames `from` to `to` (names in the folders `fromFolder` and `toFolder`,
// descriptors or AT_FDCWD) unless `to` exists: 0, or the errno (EEXIST when
// the name is taken). Where the file system has no such rename, through a
// hard link; without those (FAT, exFAT, other FUSE mounts) the name is
// claimed first by making an empty file there exclusively, and the file is
// renamed over that claim only while it is still the untouched empty file
// this call made.
int renameWithoutReplacing(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to);
void setTemporaryFileObserver(TemporaryFileObserver observer);

// Told of a replacement's new file just before it takes its final name
// `place` (after the attributes it keeps were given to it): the framework
// records it there as its own write, so that nothing looking at the folder
// sees the file at its name before that record. Unset, nothing is told.
using NamingObserver = std::function<void(const QString &file, const QString &place)>;
void setNamingObserver(NamingObserver observer);

// A new file written beside `target` that replaces it in one rename on
// commit(); until then the target is untouched, and a replacement that is
// not committed is removed. A target that is a symbolic link is the file it
// points to: the link stays a link.
class TemporaryReplacement {
public:
    explicit TemporaryReplacement(QString target);
    ~TemporaryReplacement();
    TemporaryReplacement(const TemporaryReplacement &) = delete;
    TemporaryReplacement &operator=(const TemporaryReplacement &) = delete;

    // A free name beside `target`: the prefix, eight random letters or
    // digits, "-" and the target's name (its base name shortened when the
    // whole would pass 255 bytes).
    static QString temporaryPathBeside(const QString &target);

    Result open();
    FileHandle &handle() { return m_out; }
    const QString &path() const { return m_path; }
    // A write failure as a result (DiskFull for a full disk).
    Result writeFailure() const;
    // Flushes and syncs the new file, gives it the target's permissions (and
    // its user extended attributes when `keepAttributes`), then renames it
    // over the target.
    Result commit(bool keepAttributes = false);
    // The same for a target that must not exist: a file that took the name
    // meanwhile is never replaced (the result then has systemError EEXIST,
    // and the new file is removed).
    Result commitWithoutReplacing();
    // Permissions and user extended attributes come from this file instead
    // of the target (a file moved to another file system).
    void takeAttributesFrom(const QString &path) { m_attributesFrom = path; }

private:
    Result prepareCommit(bool keepAttributes);

    QString m_target;
    QString m_path;
    QString m_attributesFrom;
    FileHandle m_out;
    bool m_committed = false;
};

} // namespace vl::mp4
