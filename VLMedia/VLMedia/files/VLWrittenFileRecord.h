#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The record of the files this program wrote where no mark can be stored on
// the file itself (VLWrittenFileMark; exFAT, FAT and some network shares keep
// no user attributes). The watch-folder helper reads it to tell the program's
// own outputs from new videos there, as it reads the mark elsewhere.
//
// A text file, one line per write: "<size> <mtime in ms> <place>", the place
// (the file's path with its folder resolved) percent-encoded; the last line of
// a place counts. Every change rewrites the whole file beside it and renames
// it into place under an exclusive lock of "<file>.lock", so a reader sees the
// old record or the new one, never part of one. A change also drops the
// entries whose file is gone or changed since (while their folder is there: a
// drive that is away keeps its entries), and the oldest beyond MaximumEntries.
//
// A record that cannot be written (its folder read-only, a folder in its
// place) keeps what it could not write in memory: this process still knows
// its own writes until it ends, and the next write that succeeds stores them
// too. The failure handler hears of the first failure after a success.
// Any thread.
class VLWrittenFileRecord {
public:
    // Its file in the application's state folder.
    static constexpr const char *FileName = "written-files.record";
    static constexpr int MaximumEntries = 1000;

    struct Entry {
        QString location;
        int64_t size = 0;
        int64_t modifiedMs = 0;
        bool operator==(const Entry &other) const = default;
    };

    explicit VLWrittenFileRecord(QString path);
    QString path() const { return m_path; }

    // Records the write of the file that is (or is about to be, under this
    // name) at `location`; false with `error` when the record cannot be
    // written, and the entry is then kept in memory.
    bool add(const Entry &entry, QString *error = nullptr);
    // Whether the record, or what this process could not write of it, lists
    // the file at `location` with this size and time; a file that seems
    // unchanged is read again only to answer no.
    bool contains(const Entry &entry) const;
    // Called (on the writing thread, outside the record's lock) with the
    // reason when a write fails after the last one succeeded, or the first
    // one fails.
    void setFailureHandler(std::function<void(const QString &error)> handler);
    // The entries of a record's text, in order; lines that do not parse are
    // skipped.
    static QList<Entry> parse(const QByteArray &text);

    // The record the framework writes in when a mark cannot be stored, and
    // the helper reads; none until the program sets one.
    // The bounded look at a folder's drive made before the files recorded
    // in it are looked at (VLDriveAnswer sets it wherever the framework is
    // linked); none in the watch-folder helper, which only reads the record.
    using DriveLook = bool (*)(const QString &folder);
    static void setDriveLook(DriveLook look);
    static void setShared(const std::shared_ptr<VLWrittenFileRecord> &record);
    static std::shared_ptr<VLWrittenFileRecord> shared();

private:
    struct FileIdentity {
        uint64_t device = 0;
        uint64_t inode = 0;
        int64_t size = -1;
        int64_t modifiedNs = 0;
        bool operator==(const FileIdentity &other) const = default;
    };
    static FileIdentity identityOf(const QByteArray &path);
    static QByteArray format(const QList<Entry> &entries);
    QList<Entry> readEntries() const;
    // `entries` without those whose place a newer one takes or that no
    // longer stand for their file, then `newer`; the last MaximumEntries.
    static QList<Entry> merged(const QList<Entry> &entries, const QList<Entry> &newer);

    const QString m_path;
    mutable std::mutex m_mutex;
    // The reader's copy, with the identity of the file it came from.
    mutable FileIdentity m_loadedIdentity;
    mutable QHash<QString, Entry> m_loaded;
    // What could not be written, oldest first; newer than the file's entries.
    QList<Entry> m_unwritten;
    bool m_failing = false;
    std::function<void(const QString &error)> m_failureHandler;
};
