#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the saved list is kept while its state folder does not take it (a
// drive that does not answer, a folder made read-only, a full disk, I/O
// errors): a folder of the user's own under /var/tmp, which survives log-out
// and reboot (the runtime folder does neither) and lives on this machine's
// own disk.
//
// /var/tmp is shared by every local user and sticky: another user may make
// the name first, as a folder, a file or a symbolic link of theirs. So a
// folder is used only when it is a real folder (never followed through a
// link), this user's and closed to everyone else (mode 0700; one of the
// user's of another mode is set back), and every file
// in it is reached through the folder's descriptor. The folder is
// "vidlore-<uid>"; when that name is taken by anyone else, a folder made
// with a random suffix ("vidlore-<uid>-XXXXXX", made 0700 by mkdtemp), which
// is found again by looking for the folders of that prefix this user owns.
// Files are written under a name of their own (O_EXCL, 0600), synced and
// renamed into place; only regular files of this user's are read.
//
// Any thread; no member waits on the user's drive (only on the local disk).
class VLKeptListFolder {
public:
    // `root` empty: no folder, nothing can be kept.
    explicit VLKeptListFolder(QString root = {});

    // /var/tmp: the program's root for its folders.
    static QString systemRoot() { return QStringLiteral("/var/tmp"); }
    const QString &root() const { return m_root; }

    // This user's folders under the root, the one named without a suffix
    // first, then the others by name.
    QStringList folders() const;
    // The folder to write into: the first of folders(), else one made now.
    // "" with the reason when none can be had.
    QString usableFolder(QString *problem) const;

    // The names of a list's files, from the list's path: its kept copy
    // "videos-<hash>.cbor", the highest generation its programs on this
    // machine have read or written "videos-<hash>.generation", and a copy
    // set aside "videos-<hash>.not-restored-<time>-<n>.cbor".
    static QString keptName(const QString &listPath);
    static QString markName(const QString &listPath);
    static QString setAsideName(const QString &listPath);
    // What names a list set aside, after its name:
    // ".not-restored-<time>-<machine>-<pid>-<n>", <n> counting the lists set
    // aside by this process, so that no two are ever kept under one name,
    // also by two machines sharing the folder.
    static QString notRestoredInfix();

    // Every kept copy of the list, in all of this user's folders.
    QStringList keptCopies(const QString &listPath) const;
    // The temporaries of the kept copy's writes left in all of this user's
    // folders (a write ended before its rename): regular files of the
    // user's, listed through each folder's descriptor.
    QStringList keptTemporaries(const QString &listPath) const;
    // The copies of the list set aside (setAsideName) in all of this
    // user's folders, regular files of the user's listed the same way.
    QStringList setAsideCopies(const QString &listPath) const;

    // Writes `bytes` as `name` in `folder` (one of this user's); false with
    // the reason. `sync` makes it durable before it is renamed into place.
    bool write(const QString &folder, const QString &name, const QByteArray &bytes, bool sync, QString *reason) const;
    // Reads a file in one of this user's folders: a regular file of this
    // user's, not followed through a link. False with the reason.
    bool read(const QString &path, QByteArray *bytes, QString *problem) const;
    bool remove(const QString &path) const;
    // Renames `path` to `name` in its own folder, never over a file there;
    // the new path, or "".
    QString rename(const QString &path, const QString &name) const;

    // The highest generation noted for the list in any folder; 0 for none.
    qint64 mark(const QString &listPath) const;
    // Notes `generation` in `folder` (the caller's last one is the highest);
    // not synced: a hint that a crash may cost.
    bool noteMark(const QString &folder, const QString &listPath, qint64 generation) const;

private:
    // The regular files of the user's whose name starts with `prefix`, in
    // all of this user's folders, each listed through its folder's
    // descriptor.
    QStringList filesNamedFrom(const QByteArray &prefix) const;
    // The folder at `path` opened, when it is this user's and closed to
    // others; else -1 and why.
    static int openOwnFolder(const QString &path, QString *problem);
    QString prefix() const;

    QString m_root;
};
