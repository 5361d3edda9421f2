/*
 * Keeps a bounded text list of written files, one line for each with size, modification time and
 * encoded path. Adding takes a mutex and a lock file, rereads the list, drops entries that no
 * longer stand and replaces the file as a whole. Lookups take only the mutex and answer from a
 * loaded copy, which is read again when the file's identity changes. One record can also be
 * published for the whole process behind a mutex of its own.
 */
#include "VLWrittenFileRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards only the pointer below; each record protects its own state.
std::mutex sharedWrittenFileRecordMutex;
std::shared_ptr<VLWrittenFileRecord> sharedWrittenFileRecord;

// Holds the record's lock file while it lives.
class WrittenFileRecordLock {
public:
    // The lock is on a separate file because saving replaces the record itself: a lock held on the
    // old file would not stop someone opening the new one.
    explicit WrittenFileRecordLock(const QString &recordPath)
        : m_fd(::open(QFile::encodeName(recordPath + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            return;
        // Waits until the lock is free, going on after signals. Closing the descriptor releases
        // it.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~WrittenFileRecordLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WrittenFileRecordLock(const WrittenFileRecordLock &) = delete;
    WrittenFileRecordLock &operator=(const WrittenFileRecordLock &) = delete;
    bool isLocked() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Whether an entry still stands for its file: the file is there as written,
// or cannot be looked at because its folder is away (an unplugged drive).
bool writtenFileRecordEntryStands(const VLWrittenFileRecord::Entry &entry)
{
    struct stat info = {};
    const QByteArray location = QFile::encodeName(entry.location);
    // A file missing from an existing folder loses its entry; if the folder is missing too, the
    // entry is kept.
    if (::stat(location.constData(), &info) != 0)
        return !QFileInfo(QFileInfo(entry.location).absolutePath()).isDir();
    // Cut to milliseconds as entries store them, so an entry's time must be cut, not rounded:
    // 1.2349 s matches 1234.
    const int64_t modifiedMs = int64_t(info.st_mtim.tv_sec) * 1000 + int64_t(info.st_mtim.tv_nsec) / 1000000;
    return int64_t(info.st_size) == entry.size && modifiedMs == entry.modifiedMs;
}

} // namespace

VLWrittenFileRecord::VLWrittenFileRecord(QString path)
    : m_path(std::move(path))
{
}

VLWrittenFileRecord::FileIdentity VLWrittenFileRecord::identityOf(const QByteArray &path)
{
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0)
        return {};
    // Device and inode tell a replaced file from the old one even if size and time agree.
    return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                        int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec)};
}

QList<VLWrittenFileRecord::Entry> VLWrittenFileRecord::parse(const QByteArray &text)
{
    QList<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Encoded paths hold no blanks, so a good line has exactly three fields. The empty piece
        // after the last line break is skipped here too.
        if (fields.size() != 3 || fields.at(2).isEmpty())
            continue;
        bool sizeRead = false;
        bool timeRead = false;
        Entry entry;
        entry.size = fields.at(0).toLongLong(&sizeRead);
        entry.modifiedMs = fields.at(1).toLongLong(&timeRead);
        entry.location = QFile::decodeName(QByteArray::fromPercentEncoding(fields.at(2)));
        // A damaged line is dropped on its own, and the others still count.
        if (sizeRead && timeRead && entry.size >= 0 && entry.location.startsWith(QLatin1Char('/')))
            entries.append(entry);
    }
    return entries;
}

// Size 1200, time 5000 and "/v/a b.mkv" become "1200 5000 /v/a%20b.mkv"; parse() reverses this.
QByteArray VLWrittenFileRecord::format(const QList<Entry> &entries)
{
    QByteArray text;
    for (const Entry &entry : entries) {
        // Blanks and line breaks in the place are encoded with the rest.
        text += QByteArray::number(entry.size) + ' ' + QByteArray::number(entry.modifiedMs) + ' '
                + QFile::encodeName(entry.location).toPercentEncoding("/") + '\n';
    }
    return text;
}

QList<VLWrittenFileRecord::Entry> VLWrittenFileRecord::readEntries() const
{
    QFile file(m_path);
    // A record that cannot be opened reads as empty, so the first add() starts from nothing.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

bool VLWrittenFileRecord::add(const Entry &entry, QString *error)
{
    // The mutex orders threads using this object, the lock file other objects and processes. Both
    // are held from reading to commit, or an entry added in between would be lost.
    std::lock_guard guard(m_mutex);
    const WrittenFileRecordLock lock(m_path);
    if (!lock.isLocked()) {
        if (error)
            *error = QStringLiteral("Cannot lock %1.lock: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    QList<Entry> entries;
    for (const Entry &existing : readEntries()) {
        // An older entry for the same place gives way to the new one.
        if (existing.location != entry.location && writtenFileRecordEntryStands(existing))
            entries.append(existing);
    }
    // New entries go last, so trimming from the front drops the oldest additions.
    entries.append(entry);
    if (entries.size() > MaximumEntries)
        entries.remove(0, entries.size() - MaximumEntries);

    // The text goes to a temporary file that commit() renames into place, so a reader without the
    // lock finds the old list or the new one, not half of one.
    QSaveFile file(m_path);
    const QByteArray text = format(entries);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString());
        return false;
    }
    return true;
}

bool VLWrittenFileRecord::contains(const Entry &entry) const
{
    std::lock_guard guard(m_mutex);
    // Taken before reading: if the file is replaced in between, the stored identity is the old one
    // and the next call reads again. The other order could keep old entries under the new
    // identity.
    const FileIdentity identity = identityOf(QFile::encodeName(m_path));
    if (!(identity == m_loadedIdentity)) {
        m_loaded.clear();
        for (const Entry &loaded : readEntries())
            m_loaded.insert(loaded.location, loaded);
        m_loadedIdentity = identity;
    }
    const auto found = m_loaded.constFind(entry.location);
    // The place alone is not enough: the whole entry has to match, so a file changed since is not
    // found.
    return found != m_loaded.constEnd() && found.value() == entry;
}

void VLWrittenFileRecord::setShared(const std::shared_ptr<VLWrittenFileRecord> &record)
{
    std::lock_guard lock(sharedWrittenFileRecordMutex);
    sharedWrittenFileRecord = record;
}

std::shared_ptr<VLWrittenFileRecord> VLWrittenFileRecord::shared()
{
    // The caller gets its own reference, which keeps the record alive if setShared() replaces it
    // meanwhile.
    std::lock_guard lock(sharedWrittenFileRecordMutex);
    return sharedWrittenFileRecord;
}
