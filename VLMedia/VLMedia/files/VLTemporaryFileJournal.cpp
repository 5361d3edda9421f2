#include "VLTemporaryFileJournal.h"

#include "VLRecordOwner.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/TemporaryReplacement.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <zlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Above this size a change rewrites the journal with only its open entries
// instead of appending to it.
constexpr qint64 kJournalCompactionSize = 64 * 1024;

std::mutex journalSharedMutex;
std::shared_ptr<VLTemporaryFileJournal> journalShared;

QByteArray journalEncodedPath(const QString &path)
{
    return QFile::encodeName(path).toPercentEncoding();
}

// Where a file's drive is (its identity, medium and path in it), to find it
// there once the drive is mounted at another place.
void appendDriveFields(QByteArray &line, const VLTemporaryFileJournal::WriteBackTarget &target)
{
    if (!target.fileSystem.isEmpty())
        line += " fs=" + journalEncodedPath(target.fileSystem);
    if (!target.medium.isEmpty())
        line += " med=" + journalEncodedPath(target.medium);
    if (!target.pathInFileSystem.isEmpty())
        line += " in=" + journalEncodedPath(target.pathInFileSystem);
}

QString journalDecodedPath(const QByteArray &field)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

char journalKindLetter(VLTemporaryFileJournal::Kind kind)
{
    switch (kind) {
    case VLTemporaryFileJournal::Kind::File:
        return 'f';
    case VLTemporaryFileJournal::Kind::OptimizingFolder:
        return 'd';
    case VLTemporaryFileJournal::Kind::WriteBack:
        return 'w';
    case VLTemporaryFileJournal::Kind::NameClaim:
        return 'c';
    }
    return 'f';
}

// A line with the checksum of the rest of it, which tells it whole.
QByteArray journalCheckedLine(const QByteArray &body)
{
    const uLong checksum = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef *>(body.constData()), z_size_t(body.size()));
    return body + " c=" + QByteArray::number(qulonglong(checksum), 16).rightJustified(8, '0') + '\n';
}

// The line without its checksum when it is whole; none when the checksum
// does not match. `checked` tells whether it had one (lines of older
// records have none).
std::optional<QByteArray> journalLineBody(const QByteArray &line, bool *checked)
{
    // Paths are percent-encoded: a blank only ever parts fields.
    const qsizetype at = line.lastIndexOf(" c=");
    *checked = at >= 0;
    if (!*checked)
        return line;
    const QByteArray body = line.left(at);
    if (journalCheckedLine(body) != line + '\n')
        return std::nullopt;
    return body;
}

QByteArray journalEntryLine(const VLTemporaryFileJournal::Entry &entry)
{
    QByteArray line = "+ ";
    line += journalKindLetter(entry.kind);
    line += ' ' + entry.owner.toLatin1() + ' ' + journalEncodedPath(entry.path);
    if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack) {
        line += ' ' + journalEncodedPath(entry.target) + ' ' + QByteArray::number(qint64(entry.size));
        if (entry.targetFile.isKnown()) {
            line += " dev=" + QByteArray::number(qulonglong(entry.targetFile.device))
                    + " ino=" + QByteArray::number(qulonglong(entry.targetFile.inode))
                    + " orig=" + QByteArray::number(qint64(entry.targetFile.originalSize));
            appendDriveFields(line, entry.targetFile);
        }
        if (entry.progress > 0)
            line += " done=" + QByteArray::number(qint64(entry.progress));
        if (entry.torn.isKnown())
            line += " torn=" + QByteArray::number(qint64(entry.torn.at)) + ':'
                    + QByteArray::number(qulonglong(entry.torn.formerChecksum), 16);
    }
    if (entry.kind == VLTemporaryFileJournal::Kind::OptimizingFolder) {
        // Where the folder's drive is, to find it there once the drive is
        // mounted at another place.
        appendDriveFields(line, entry.targetFile);
        if (entry.folderInode != 0)
            line += " dir=" + QByteArray::number(qulonglong(entry.folderInode));
    }
    if (entry.recorded > 0)
        line += " t=" + QByteArray::number(qint64(entry.recorded));
    // An entry of an older record stays one when the journal is rewritten.
    return entry.checked ? journalCheckedLine(line) : line + '\n';
}

std::optional<VLTemporaryFileJournal::TornPiece> journalTornPiece(const QByteArray &at, const QByteArray &checksum)
{
    bool atRead = false;
    bool checksumRead = false;
    VLTemporaryFileJournal::TornPiece torn{at.toLongLong(&atRead), uint32_t(checksum.toULongLong(&checksumRead, 16))};
    if (!atRead || !checksumRead || torn.at < 0 || checksum.size() > 8)
        return std::nullopt;
    return torn;
}

// The "key=value" fields after an entry's own (older records have none).
bool journalReadOptionalFields(const QList<QByteArray> &fields, qsizetype from, VLTemporaryFileJournal::Entry *entry)
{
    for (qsizetype index = from; index < fields.size(); ++index) {
        const QByteArray &field = fields.at(index);
        const qsizetype equals = field.indexOf('=');
        if (equals <= 0)
            return false;
        const QByteArray key = field.left(equals);
        const QByteArray value = field.mid(equals + 1);
        bool ok = false;
        if (key == "t") {
            entry->recorded = value.toLongLong(&ok);
        } else if (key == "dev") {
            entry->targetFile.device = value.toULongLong(&ok);
        } else if (key == "ino") {
            entry->targetFile.inode = value.toULongLong(&ok);
        } else if (key == "orig") {
            entry->targetFile.originalSize = value.toLongLong(&ok);
        } else if (key == "fs") {
            entry->targetFile.fileSystem = journalDecodedPath(value);
            ok = !entry->targetFile.fileSystem.isEmpty();
        } else if (key == "med") {
            entry->targetFile.medium = journalDecodedPath(value);
            ok = !entry->targetFile.medium.isEmpty();
        } else if (key == "in") {
            entry->targetFile.pathInFileSystem = journalDecodedPath(value);
            ok = !entry->targetFile.pathInFileSystem.isEmpty();
        } else if (key == "dir") {
            entry->folderInode = value.toULongLong(&ok);
        } else if (key == "done") {
            entry->progress = value.toLongLong(&ok);
        } else if (key == "torn") {
            const qsizetype colon = value.indexOf(':');
            const auto torn = journalTornPiece(value.left(colon), colon > 0 ? value.mid(colon + 1) : QByteArray());
            ok = torn.has_value();
            if (torn)
                entry->torn = *torn;
        } else {
            ok = true; // a field of another version
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// The open entries of the journal's text; lines that do not read (the end
// of a line cut by a power failure, bytes changed) are skipped.
QList<VLTemporaryFileJournal::Entry> VLTemporaryFileJournal::parse(const QByteArray &text)
{
    QList<VLTemporaryFileJournal::Entry> entries;
    const auto find = [&entries](const QByteArray &owner, const QByteArray &path) -> qsizetype {
        const QString ownerName = QString::fromLatin1(owner);
        const QString decoded = journalDecodedPath(path);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (entries[i].owner == ownerName && entries[i].path == decoded)
                return i;
        }
        return -1;
    };
    for (QByteArray whole : text.split('\n')) {
        // A journal copied through a tool that ends lines with CR LF reads
        // as it was written.
        if (whole.endsWith('\r'))
            whole.chop(1);
        bool checked = false;
        const std::optional<QByteArray> line = journalLineBody(whole, &checked);
        if (!line)
            continue;
        const QList<QByteArray> fields = line->split(' ');
        if (fields.size() == 3 && fields[0] == "-") {
            if (const qsizetype found = find(fields[1], fields[2]); found >= 0)
                entries.removeAt(found);
            continue;
        }
        // A change of a write-back counts only in a line as whole as the
        // entry's (an older record's progress never finishes a write-back).
        if (fields.size() == 4 && fields[0] == "p") {
            bool ok = false;
            const qint64 progress = fields[3].toLongLong(&ok);
            if (const qsizetype found = find(fields[1], fields[2]); ok && found >= 0 && entries[found].checked == checked)
                entries[found].progress = progress;
            continue;
        }
        if (fields.size() == 5 && fields[0] == "t") {
            const auto torn = journalTornPiece(fields[3], fields[4]);
            if (const qsizetype found = find(fields[1], fields[2]); torn && found >= 0 && checked && entries[found].checked)
                entries[found].torn = *torn;
            continue;
        }
        if (fields.size() == 4 && fields[0] == "i") {
            bool ok = false;
            const quint64 inode = fields[3].toULongLong(&ok);
            if (const qsizetype found = find(fields[1], fields[2]); ok && found >= 0 && checked
                && entries[found].kind == VLTemporaryFileJournal::Kind::OptimizingFolder)
                entries[found].folderInode = inode;
            continue;
        }
        if (fields.size() < 4 || fields[0] != "+" || fields[1].size() != 1)
            continue;
        VLTemporaryFileJournal::Entry entry;
        entry.checked = checked;
        entry.owner = QString::fromLatin1(fields[2]);
        entry.path = journalDecodedPath(fields[3]);
        qsizetype optional = 4;
        switch (fields[1][0]) {
        case 'f':
            entry.kind = VLTemporaryFileJournal::Kind::File;
            break;
        case 'd':
            entry.kind = VLTemporaryFileJournal::Kind::OptimizingFolder;
            break;
        case 'c':
            entry.kind = VLTemporaryFileJournal::Kind::NameClaim;
            break;
        case 'w': {
            if (fields.size() < 6)
                continue;
            bool ok = false;
            entry.kind = VLTemporaryFileJournal::Kind::WriteBack;
            entry.targetFile.originalSize = -1;
            entry.target = journalDecodedPath(fields[4]);
            entry.size = fields[5].toLongLong(&ok);
            if (!ok)
                continue;
            optional = 6;
            break;
        }
        default:
            continue;
        }
        if (!journalReadOptionalFields(fields, optional, &entry))
            continue;
        if (!entry.path.isEmpty())
            entries.append(entry);
    }
    return entries;
}

namespace {

QString journalSystemError(int code)
{
    if (code == ELOOP)
        return QStringLiteral("it is a symbolic link, which is not followed");
    return QString::fromLocal8Bit(strerror(code));
}

// A file written through a folder this process holds open
// ("/proc/self/fd/N/name", the optimiser's folder) as a later launch finds
// it: under the name the folder has now.
QString journalLastingPath(const QString &path)
{
    static const QString throughDescriptor = QStringLiteral("/proc/self/fd/");
    if (!path.startsWith(throughDescriptor))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'), throughDescriptor.size());
    if (slash < 0)
        return path;
    char named[PATH_MAX + 1] = {};
    const ssize_t size = ::readlink(QFile::encodeName(path.left(slash)).constData(), named, PATH_MAX);
    if (size <= 0 || named[0] != '/')
        return path;
    return QFile::decodeName(QByteArray(named, size)) + path.mid(slash);
}

} // namespace

QString VLTemporaryFileJournal::thisMachine()
{
    return VLRecordOwner::thisMachine();
}

QString VLTemporaryFileJournal::thisBoot()
{
    return VLRecordOwner::thisBoot();
}

QString VLTemporaryFileJournal::Entry::ownerMachine() const
{
    return VLRecordOwner::parse(owner).machine;
}

bool VLTemporaryFileJournal::Entry::ownerIsOnAnotherMachine() const
{
    return VLRecordOwner::parse(owner).standing() == VLRecordOwner::Standing::Elsewhere;
}

bool VLTemporaryFileJournal::Entry::ownerIsRunning() const
{
    return VLRecordOwner::parse(owner).standing() != VLRecordOwner::Standing::Ended;
}

VLTemporaryFileJournal::VLTemporaryFileJournal(QString path, std::shared_ptr<VLWriteBackTrust> trust)
    : m_path(std::move(path))
    , m_trust(std::move(trust))
{
}

VLTemporaryFileJournal::~VLTemporaryFileJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString VLTemporaryFileJournal::currentOwner()
{
    // Not kept: a child forked after an entry was written is another owner,
    // whose entries its parent must be able to clean up. Entries are few.
    return VLRecordOwner::current().text();
}

bool VLTemporaryFileJournal::lockFile()
{
    const QByteArray path = QFile::encodeName(m_path);
    // Another process may replace the file (a rewrite) while this one waits
    // for the lock: the lock then holds an old file, and the one with the
    // name now is opened and locked instead.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (m_fd < 0) {
            QDir().mkpath(QFileInfo(m_path).absolutePath());
            m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (m_fd < 0)
                return false;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        struct stat opened = {};
        struct stat current = {};
        if (::fstat(m_fd, &opened) == 0 && ::lstat(path.constData(), &current) == 0 && opened.st_dev == current.st_dev
            && opened.st_ino == current.st_ino) {
            if (!S_ISREG(opened.st_mode)) {
                unlockFile();
                errno = EISDIR;
                return false;
            }
            return true;
        }
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
    errno = EAGAIN;
    return false;
}

void VLTemporaryFileJournal::unlockFile()
{
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
}

QByteArray VLTemporaryFileJournal::readAll() const
{
    QByteArray text;
    char buffer[8192];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(m_fd, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, qsizetype(got));
        at += got;
    }
    return text;
}

bool VLTemporaryFileJournal::append(const QByteArray &text)
{
    // A line cut short (a power failure while it was written) is ended
    // first, so that it spoils no line after it.
    QByteArray line = text;
    struct stat info = {};
    char last = '\n';
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0 && ::pread(m_fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t wrote = ::write(m_fd, line.constData() + written, size_t(line.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            // What was written of it would read as a cut line.
            const int code = errno;
            [[maybe_unused]] const int truncated = ::ftruncate(m_fd, info.st_size);
            errno = code;
            return false;
        }
        written += wrote;
    }
    // On the disk before the temporary is made, which is also where a file
    // system that allocates late reports a full disk.
    return ::fdatasync(m_fd) == 0;
}

bool VLTemporaryFileJournal::rewrite(const QList<Entry> &entries)
{
    if (entries.isEmpty()) {
        // Nothing is lost by emptying it in place.
        return ::ftruncate(m_fd, 0) == 0;
    }
    QByteArray text;
    for (const Entry &entry : entries)
        text += journalEntryLine(entry);
    // Written whole and synced beside the journal, then renamed over it: at
    // any moment the old journal or the new one has the name. What a rewrite
    // cut short left at the new file's name goes first (a link there is
    // removed, not followed). The name is this machine's: on a share whose
    // locks stay on each machine, another machine's rewrite may run at the
    // same time, and neither removes or renames the other's file.
    const QString replacementPath = m_path + QStringLiteral(".new-") + thisMachine().left(12);
    const QByteArray replacementName = QFile::encodeName(replacementPath);
    if (::unlink(replacementName.constData()) != 0 && errno != ENOENT)
        return false;
    const int replacement =
        ::open(replacementName.constData(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (replacement < 0)
        return false;
    const auto fail = [&] {
        const int code = errno;
        ::close(replacement);
        ::unlink(replacementName.constData());
        errno = code;
        return false;
    };
    // Locked before it has the name, so that a process opening it then
    // waits for this change to end.
    if (::flock(replacement, LOCK_EX) != 0)
        return fail();
    for (qsizetype written = 0; written < text.size();) {
        const ssize_t wrote = ::write(replacement, text.constData() + written, size_t(text.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            if (wrote == 0)
                errno = EIO;
            return fail();
        }
        written += wrote;
    }
    if (::fsync(replacement) != 0 || ::rename(replacementName.constData(), QFile::encodeName(m_path).constData()) != 0)
        return fail();
    const int folder = ::open(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = replacement;
    return true;
}

bool VLTemporaryFileJournal::record(Kind kind, const QString &path, const QString &target, int64_t size,
                                    const WriteBackTarget &targetFile, QString *error)
{
    Entry entry;
    entry.kind = kind;
    entry.path = path;
    entry.target = target;
    entry.size = size;
    entry.targetFile = targetFile;
    entry.owner = currentOwner();
    entry.recorded = QDateTime::currentSecsSinceEpoch();
    return appendLocked(journalEntryLine(entry), QStringLiteral("the temporary"), path, error);
}

bool VLTemporaryFileJournal::recordProgress(const QString &owner, const QString &path, int64_t progress, QString *error)
{
    return appendLocked(journalCheckedLine("p " + owner.toLatin1() + ' ' + journalEncodedPath(path) + ' '
                                           + QByteArray::number(qint64(progress))),
                        QStringLiteral("the progress of"), path, error);
}

bool VLTemporaryFileJournal::recordTornPiece(const QString &owner, const QString &path, const TornPiece &torn, QString *error)
{
    return appendLocked(journalCheckedLine("t " + owner.toLatin1() + ' ' + journalEncodedPath(path) + ' '
                                           + QByteArray::number(qint64(torn.at)) + ' '
                                           + QByteArray::number(qulonglong(torn.formerChecksum), 16)),
                        QStringLiteral("where the write stopped in"), path, error);
}

bool VLTemporaryFileJournal::recordFolderInode(const QString &path, uint64_t inode, QString *error, const QString &owner)
{
    const QString of = owner.isEmpty() ? currentOwner() : owner;
    return appendLocked(journalCheckedLine("i " + of.toLatin1() + ' ' + journalEncodedPath(path) + ' '
                                           + QByteArray::number(qulonglong(inode))),
                        QStringLiteral("the inode of"), path, error);
}

bool VLTemporaryFileJournal::appendLocked(const QByteArray &line, const QString &what, const QString &path, QString *error)
{
    std::lock_guard guard(m_mutex);
    bool recorded = lockFile();
    if (recorded) {
        recorded = append(line);
        const int code = errno;
        unlockFile();
        errno = code;
    }
    if (!recorded) {
        const QString reason = vlFormat("Cannot record %@ %@ in %@: %@", what, path, m_path, journalSystemError(errno));
        VLMEDIA_LOG_WARN("%@", reason);
        if (error)
            *error = reason;
    }
    return recorded;
}

void VLTemporaryFileJournal::forget(const QString &path, const QString &entryOwner)
{
    std::lock_guard guard(m_mutex);
    if (!lockFile())
        return;
    QList<Entry> entries = VLTemporaryFileJournal::parse(readAll());
    const QString owner = entryOwner.isEmpty() ? currentOwner() : entryOwner;
    qsizetype found = -1;
    for (qsizetype i = 0; i < entries.size() && found < 0; ++i) {
        if (entries[i].owner == owner && entries[i].path == path)
            found = i;
    }
    if (found >= 0) {
        entries.removeAt(found);
        struct stat info = {};
        bool ended = false;
        if (entries.isEmpty() || (::fstat(m_fd, &info) == 0 && info.st_size > kJournalCompactionSize))
            ended = rewrite(entries);
        else
            ended = append(journalCheckedLine("- " + owner.toLatin1() + ' ' + journalEncodedPath(path)));
        if (!ended)
            VLMEDIA_LOG_WARN("Cannot update %@: %@", m_path, journalSystemError(errno));
    }
    unlockFile();
}

QList<VLTemporaryFileJournal::Entry> VLTemporaryFileJournal::entries() const
{
    std::lock_guard guard(m_mutex);
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    // A replaced journal is read whole, as it was when it was replaced.
    ::flock(fd, LOCK_SH);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return VLTemporaryFileJournal::parse(file.readAll());
}

QString VLTemporaryFileJournal::refusal() const
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return vlFormat("the journal of temporaries %@ is a symbolic link, which is not followed", m_path);
    if (!S_ISREG(info.st_mode))
        return vlFormat("the journal of temporaries %@ is not a file", m_path);
    return {};
}

QList<VLTemporaryFileJournal::Entry> VLTemporaryFileJournal::entriesOfRefused() const
{
    constexpr qint64 largest = 16 << 20;
    // Never waits on what the link names (a pipe, a device).
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info = {};
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_size > largest
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    return parse(file.read(largest));
}

void VLTemporaryFileJournal::settleLeftovers(const std::function<bool(const Entry &)> &settle)
{
    std::lock_guard guard(m_mutex);
    // A journal that was never written has nothing to settle; it is not made here.
    if (struct stat info = {}; m_fd < 0 && ::lstat(QFile::encodeName(m_path).constData(), &info) != 0)
        return;
    if (!lockFile()) {
        VLMEDIA_LOG_WARN("Cannot read %@: %@", m_path, journalSystemError(errno));
        return;
    }
    const QList<Entry> entries = VLTemporaryFileJournal::parse(readAll());
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    QList<Entry> kept;
    bool stamped = false;
    for (const Entry &entry : entries) {
        if (entry.ownerIsRunning() || !settle(entry)) {
            kept.append(entry);
            if (kept.last().recorded <= 0) {
                kept.last().recorded = now;
                stamped = true;
            }
        }
    }
    if ((kept.size() != entries.size() || entries.isEmpty() || stamped) && !rewrite(kept))
        VLMEDIA_LOG_WARN("Cannot update %@: %@", m_path, journalSystemError(errno));
    unlockFile();
}

void VLTemporaryFileJournal::setShared(const std::shared_ptr<VLTemporaryFileJournal> &journal)
{
    {
        std::lock_guard guard(journalSharedMutex);
        journalShared = journal;
    }
    // The MP4 library's replacement files are recorded too.
    vl::mp4::TemporaryFileObserver observer;
    if (journal) {
        observer.creating = [](const QString &path, QString *error) {
            return recordShared(Kind::File, journalLastingPath(path), error);
        };
        observer.claiming = [](const QString &path) { return recordShared(Kind::NameClaim, journalLastingPath(path)); };
        observer.gone = [](const QString &path) { forgetShared(journalLastingPath(path)); };
    }
    vl::mp4::setTemporaryFileObserver(std::move(observer));
}

std::shared_ptr<VLTemporaryFileJournal> VLTemporaryFileJournal::shared()
{
    std::lock_guard guard(journalSharedMutex);
    return journalShared;
}

bool VLTemporaryFileJournal::recordShared(Kind kind, const QString &path, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->record(kind, path, {}, 0, {}, error);
}

bool VLTemporaryFileJournal::recordSharedOptimizingFolder(const QString &path, const WriteBackTarget &where, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->record(Kind::OptimizingFolder, path, {}, 0, where, error);
}

bool VLTemporaryFileJournal::recordSharedWriteBack(const QString &copy, const QString &target, int64_t size,
                                                   const WriteBackTarget &targetFile, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->record(Kind::WriteBack, copy, target, size, targetFile, error);
}

bool VLTemporaryFileJournal::recordSharedProgress(const QString &path, int64_t progress, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->recordProgress(currentOwner(), path, progress, error);
}

bool VLTemporaryFileJournal::recordSharedTornPiece(const QString &path, const TornPiece &torn, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->recordTornPiece(currentOwner(), path, torn, error);
}

bool VLTemporaryFileJournal::recordSharedFolderInode(const QString &path, uint64_t inode, QString *error)
{
    const std::shared_ptr<VLTemporaryFileJournal> journal = shared();
    return !journal || journal->recordFolderInode(path, inode, error);
}

void VLTemporaryFileJournal::forgetShared(const QString &path)
{
    if (const std::shared_ptr<VLTemporaryFileJournal> journal = shared())
        journal->forget(path);
}
