#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The mark left on a file this program wrote (an output, before it takes its
// name, or a file updated in place): the extended attribute
// "user.vidlore.written" holding "<size>:<mtime in ms>:<inode>:<place>", the
// file as it was right after the write and the place it was written to (its
// path with the folder resolved). The watch-folder helper skips a file only
// while its mark matches it where it lies: a copy (`cp -a` copies the
// attribute) is another file, a moved output lies at another place, and a
// file changed since (a copy that resumed, a user's edit) no longer matches;
// each of them is new to a watched folder. Setting an attribute changes only
// the file's ctime, so the mark does not stale itself.
//
// Where the file system keeps no user attributes (exFAT, FAT, some network
// shares) the write goes into the shared VLWrittenFileRecord instead, by
// place, size and time.
// Any thread.
class VLWrittenFileMark {
public:
    static constexpr const char *AttributeName = "user.vidlore.written";

    struct Value {
        int64_t size = 0;
        int64_t modifiedMs = 0;
        uint64_t inode = 0;
        QString location;
        bool operator==(const Value &other) const = default;
    };

    // The file at `path` as it is now, standing at `location` ("" for where
    // it is); none when it cannot be looked at.
    static std::optional<Value> currentValue(const QString &path, const QString &location = {});
    // Marks the file at `path` as this program's write at `location` ("" for
    // where it is): it is renamed there next. False (errno set) when neither
    // a mark nor a record entry could be stored.
    static bool mark(const QString &path, const QString &location = {});
    // The stored mark, none when there is none or it does not parse.
    static std::optional<Value> storedValue(const QString &path);
    // Whether the file at `path` is as this program left it there: its mark,
    // or where no mark is kept its record entry, matches the file now; or
    // this process is writing into it where it lies (VLWritingInPlace).
    static bool isOwnWrite(const QString &path);

    static QByteArray format(const Value &value);
    static std::optional<Value> parse(const QByteArray &text);
    // `path` with its folder resolved (the file itself is not followed);
    // the path as it is when its folder cannot be resolved.
    static QString resolvedLocation(const QString &path);

private:
    friend class VLWritingInPlace;
    // The files this process writes where they lie, by device and inode,
    // each as often as it is held.
    static void hold(uint64_t device, uint64_t inode);
    static void release(uint64_t device, uint64_t inode);
    static bool isHeld(const QString &path);
};
