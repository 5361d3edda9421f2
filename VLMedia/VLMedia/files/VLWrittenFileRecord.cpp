#include "VLWrittenFileRecord.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex sharedWrittenFileRecordMutex;
std::shared_ptr<VLWrittenFileRecord> sharedWrittenFileRecord;
std::atomic<VLWrittenFileRecord::DriveLook> writtenFileRecordDriveLook{nullptr};

// Holds the record's lock file while it lives.
class WrittenFileRecordLock {
public:
    explicit WrittenFileRecordLock(const QString &recordPath)
        : m_fd(::open(QFile::encodeName(recordPath + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            return;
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
// or cannot be looked at because its folder is away (an unplugged drive) or
// its drive does not answer. Every entry is looked at whenever one is added,
// whatever drive it is on: a drive that stopped answering is never waited
// on, only looked at in a bounded look once per folder (`answered`).
bool writtenFileRecordEntryStands(const VLWrittenFileRecord::Entry &entry, QHash<QString, bool> &answered)
{
    if (const VLWrittenFileRecord::DriveLook look = writtenFileRecordDriveLook.load(); look) {
        const QString folder = QFileInfo(entry.location).absolutePath();
        auto known = answered.find(folder);
        if (known == answered.end())
            known = answered.insert(folder, look(folder));
        if (!*known)
            return true;
    }
    struct stat info = {};
    const QByteArray location = QFile::encodeName(entry.location);
    if (::stat(location.constData(), &info) != 0)
        return !QFileInfo(QFileInfo(entry.location).absolutePath()).isDir();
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
    return FileIdentity{uint64_t(info.st_dev), uint64_t(info.st_ino), int64_t(info.st_size),
                        int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec)};
}

QList<VLWrittenFileRecord::Entry> VLWrittenFileRecord::parse(const QByteArray &text)
{
    QList<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 3 || fields.at(2).isEmpty())
            continue;
        bool sizeRead = false;
        bool timeRead = false;
        Entry entry;
        entry.size = fields.at(0).toLongLong(&sizeRead);
        entry.modifiedMs = fields.at(1).toLongLong(&timeRead);
        entry.location = QFile::decodeName(QByteArray::fromPercentEncoding(fields.at(2)));
        if (sizeRead && timeRead && entry.size >= 0 && entry.location.startsWith(QLatin1Char('/')))
            entries.append(entry);
    }
    return entries;
}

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
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

QList<VLWrittenFileRecord::Entry> VLWrittenFileRecord::merged(const QList<Entry> &entries, const QList<Entry> &newer)
{
    QSet<QString> places;
    for (const Entry &entry : newer)
        places.insert(entry.location);
    QList<Entry> kept;
    QHash<QString, bool> answered;
    for (const Entry &existing : entries) {
        if (!places.contains(existing.location) && writtenFileRecordEntryStands(existing, answered))
            kept.append(existing);
    }
    kept.append(newer);
    if (kept.size() > MaximumEntries)
        kept.remove(0, kept.size() - MaximumEntries);
    return kept;
}

bool VLWrittenFileRecord::add(const Entry &entry, QString *error)
{
    QString failure;
    std::function<void(const QString &)> tell;
    {
        std::lock_guard guard(m_mutex);
        // What could not be written before goes in with this entry.
        const QList<Entry> newer = merged(m_unwritten, {entry});
        const WrittenFileRecordLock lock(m_path);
        if (!lock.isLocked()) {
            failure = QStringLiteral("Cannot lock %1.lock: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno)));
        } else {
            QSaveFile file(m_path);
            const QByteArray text = format(merged(readEntries(), newer));
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
                failure = QStringLiteral("Cannot write %1: %2").arg(m_path, file.errorString());
        }
        if (failure.isEmpty()) {
            m_unwritten.clear();
            m_failing = false;
            return true;
        }
        m_unwritten = newer;
        if (!m_failing)
            tell = m_failureHandler;
        m_failing = true;
    }
    if (error)
        *error = failure;
    if (tell)
        tell(failure);
    return false;
}

bool VLWrittenFileRecord::contains(const Entry &entry) const
{
    std::lock_guard guard(m_mutex);
    // The newest entry of a place counts: what was not written is newer.
    for (auto unwritten = m_unwritten.crbegin(); unwritten != m_unwritten.crend(); ++unwritten) {
        if (unwritten->location == entry.location)
            return *unwritten == entry;
    }
    const auto load = [this] {
        const FileIdentity identity = identityOf(QFile::encodeName(m_path));
        m_loaded.clear();
        for (const Entry &loaded : readEntries())
            m_loaded.insert(loaded.location, loaded);
        m_loadedIdentity = identity;
    };
    const auto listed = [this, &entry] {
        const auto found = m_loaded.constFind(entry.location);
        return found != m_loaded.constEnd() && found.value() == entry;
    };
    if (!(identityOf(QFile::encodeName(m_path)) == m_loadedIdentity))
        load();
    if (listed())
        return true;
    // A miss is answered from the file as it is now: its identity is only a
    // proxy (the inode the last replacement freed may come back, with the
    // same size, within one tick of the clock).
    load();
    return listed();
}

void VLWrittenFileRecord::setFailureHandler(std::function<void(const QString &error)> handler)
{
    std::lock_guard guard(m_mutex);
    m_failureHandler = std::move(handler);
}

void VLWrittenFileRecord::setDriveLook(DriveLook look)
{
    writtenFileRecordDriveLook = look;
}

void VLWrittenFileRecord::setShared(const std::shared_ptr<VLWrittenFileRecord> &record)
{
    std::lock_guard lock(sharedWrittenFileRecordMutex);
    sharedWrittenFileRecord = record;
}

std::shared_ptr<VLWrittenFileRecord> VLWrittenFileRecord::shared()
{
    std::lock_guard lock(sharedWrittenFileRecordMutex);
    return sharedWrittenFileRecord;
}
