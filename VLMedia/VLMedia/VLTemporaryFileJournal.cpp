/*
 * Keeps a text journal of temporary files, shared by several processes, so that what a dead
 * process left behind can be found and settled. A "+" line opens an entry and a "-" line with the
 * same owner and path closes it; parsing replays the lines and returns the entries still open. An
 * owner is a process id with its start time. Work on the open journal takes the object's mutex
 * first and then the file lock, because threads share one descriptor. One journal can be made the
 * shared one, which the static helpers and the MP4 library report to.
 */
#include "VLTemporaryFileJournal.h"

#include "VLMedia.h"
#include "mp4/TemporaryReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Above this size a change rewrites the journal with only its open entries
// instead of appending to it.
constexpr qint64 kJournalCompactionSize = 64 * 1024;

// Guards only the pointer below; the journal itself has a mutex of its own.
std::mutex journalSharedMutex;
std::shared_ptr<VLTemporaryFileJournal> journalShared;

// Blanks and line ends separate fields and entries, so a path must hold neither: "/tmp/a b"
// becomes "%2Ftmp%2Fa%20b".
QByteArray journalEncodedPath(const QString &path)
{
    return QFile::encodeName(path).toPercentEncoding();
}

QString journalDecodedPath(const QByteArray &field)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

// The letters have to agree with the switch in journalParseEntries(), which skips a line with an
// unknown one.
char journalKindLetter(VLTemporaryFileJournal::Kind kind)
{
    switch (kind) {
    case VLTemporaryFileJournal::Kind::File:
        return 'f';
    case VLTemporaryFileJournal::Kind::OptimizingFolder:
        return 'd';
    case VLTemporaryFileJournal::Kind::WriteBack:
        return 'w';
    }
    return 'f';
}

// A file entry reads "+ f 4711:98765 %2Ftmp%2Fa", four fields. A write-back adds target and size
// and has six, the count the parser checks.
QByteArray journalEntryLine(const VLTemporaryFileJournal::Entry &entry)
{
    QByteArray line = "+ ";
    line += journalKindLetter(entry.kind);
    line += ' ' + entry.owner.toLatin1() + ' ' + journalEncodedPath(entry.path);
    if (entry.kind == VLTemporaryFileJournal::Kind::WriteBack)
        line += ' ' + journalEncodedPath(entry.target) + ' ' + QByteArray::number(qint64(entry.size));
    return line + '\n';
}

// The open entries of the journal's text; lines that do not read (the end
// of a line cut by a power failure) are skipped.
QList<VLTemporaryFileJournal::Entry> journalParseEntries(const QByteArray &text)
{
    QList<VLTemporaryFileJournal::Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "-") {
            const QString owner = QString::fromLatin1(fields[1]);
            const QString path = journalDecodedPath(fields[2]);
            // One "-" line closes one entry: a path recorded twice by an owner needs two of them.
            // A line that matches nothing is ignored.
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (entries[i].owner == owner && entries[i].path == path) {
                    entries.removeAt(i);
                    break;
                }
            }
            continue;
        }
        if (fields.size() < 4 || fields[0] != "+" || fields[1].size() != 1)
            continue;
        VLTemporaryFileJournal::Entry entry;
        entry.owner = QString::fromLatin1(fields[2]);
        entry.path = journalDecodedPath(fields[3]);
        switch (fields[1][0]) {
        case 'f':
            entry.kind = VLTemporaryFileJournal::Kind::File;
            break;
        case 'd':
            entry.kind = VLTemporaryFileJournal::Kind::OptimizingFolder;
            break;
        case 'w': {
            // Inside the switch, continue goes on with the next line of the loop, so the
            // unfinished entry is dropped.
            if (fields.size() != 6)
                continue;
            bool ok = false;
            entry.kind = VLTemporaryFileJournal::Kind::WriteBack;
            entry.target = journalDecodedPath(fields[4]);
            entry.size = fields[5].toLongLong(&ok);
            if (!ok)
                continue;
            break;
        }
        default:
            continue;
        }
        // A line cut right after the owner, such as "+ f 4711:98765 ", still splits into four
        // fields, but its path is empty.
        if (!entry.path.isEmpty())
            entries.append(entry);
    }
    return entries;
}

// The start time of a process in clock ticks since boot (field 22 of its
// stat file), which tells it from a later process given the same id; empty
// when it cannot be read.
QByteArray journalProcessStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name in parentheses may hold blanks and parentheses.
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    // Skipping two characters passes the parenthesis and the blank. Index 0 is then field 3, and
    // field 22 is at index 22 - 3 = 19.
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    // Fields from the state on: state is field 3, start time field 22.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

} // namespace

// The exclusive lock of the journal file, shared with the other processes.
class VLTemporaryFileJournal::Lock {
public:
    explicit Lock(int fd) : m_fd(fd)
    {
        // A signal can interrupt the wait, so it is taken up again. The lock belongs to the open
        // file, not to a thread: threads using the same descriptor do not exclude each other by
        // it, which is why m_mutex is held as well.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Lock() { ::flock(m_fd, LOCK_UN); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    int m_fd;
};

// For "4711:98765" the process 4711 must exist and have started at 98765. If the id was given to a
// later process, the start times differ and the owner counts as gone.
bool VLTemporaryFileJournal::Entry::ownerIsRunning() const
{
    const qsizetype colon = owner.indexOf(QLatin1Char(':'));
    bool ok = false;
    // Without a colon, left(-1) returns the whole text, so the id can still be read; the final
    // comparison then fails for want of a start time.
    const qint64 pid = owner.left(colon).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    const QByteArray started = journalProcessStartTime(pid);
    if (started.isEmpty()) {
        // Without /proc, a process of that id is taken to be the owner.
        return !QFileInfo::exists(QStringLiteral("/proc/self/stat")) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
    }
    return colon >= 0 && owner.mid(colon + 1).toLatin1() == started;
}

// Only stores the path. The file is opened, and made if need be, by the first call that writes.
VLTemporaryFileJournal::VLTemporaryFileJournal(QString path) : m_path(std::move(path)) {}

VLTemporaryFileJournal::~VLTemporaryFileJournal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString VLTemporaryFileJournal::currentOwner()
{
    // Worked out once, so that record() and forget() compare the same text throughout the process.
    static const QString owner =
        QStringLiteral("%1:%2").arg(qint64(::getpid())).arg(QString::fromLatin1(journalProcessStartTime(::getpid())));
    return owner;
}

// Callers hold m_mutex, as this sets m_fd. Later calls return at once.
bool VLTemporaryFileJournal::openFile()
{
    if (m_fd >= 0)
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // O_APPEND makes each write go to the current end, also after another process has truncated or
    // extended the file. O_CLOEXEC keeps the descriptor, and the lock tied to it, from programs
    // started later.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

// Reads by explicit offset until the end, independent of the file position. The caller holds the
// file lock, so the text does not change between two blocks.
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

bool VLTemporaryFileJournal::append(const QByteArray &text, bool sync)
{
    // A line cut short (a power failure while it was written) is ended
    // first, so that it spoils no line after it.
    QByteArray line = text;
    struct stat info = {};
    // Starts as a line end, so an empty file or a failed read adds no extra one.
    char last = '\n';
    if (::fstat(m_fd, &info) == 0 && info.st_size > 0 && ::pread(m_fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
        line.prepend('\n');
    // write() may take only part of the text, so the rest is offered again until all of it is
    // written.
    for (qsizetype written = 0; written < line.size();) {
        const ssize_t wrote = ::write(m_fd, line.constData() + written, size_t(line.size() - written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        written += wrote;
    }
    // With sync set, success also means that the data has reached the disk; record() asks for it
    // for write-backs only.
    return !sync || ::fdatasync(m_fd) == 0;
}

// Drops closed entries by emptying the file and writing the open ones again. The caller must hold
// the file lock from before it read the entries, or lines appended meanwhile by another process
// would be lost. An empty list leaves an empty file.
bool VLTemporaryFileJournal::rewrite(const QList<Entry> &entries)
{
    if (::ftruncate(m_fd, 0) != 0)
        return false;
    QByteArray text;
    for (const Entry &entry : entries)
        text += journalEntryLine(entry);
    return text.isEmpty() || append(text, false);
}

bool VLTemporaryFileJournal::record(Kind kind, const QString &path, const QString &target, int64_t size)
{
    Entry entry;
    entry.kind = kind;
    entry.path = path;
    entry.target = target;
    entry.size = size;
    entry.owner = currentOwner();
    // The mutex is taken before the file is opened and locked, the same order as in forget() and
    // settleLeftovers().
    std::lock_guard guard(m_mutex);
    bool recorded = openFile();
    if (recorded) {
        Lock lock(m_fd);
        recorded = append(journalEntryLine(entry), kind == Kind::WriteBack);
    }
    if (!recorded)
        VLMEDIA_LOG_WARN("Cannot record the temporary %@ in %@: %@", path, m_path, QString::fromLocal8Bit(strerror(errno)));
    return recorded;
}

// Closes the first open entry this process has for the path. Entries of other owners are left
// alone, and an unknown path changes nothing.
void VLTemporaryFileJournal::forget(const QString &path)
{
    std::lock_guard guard(m_mutex);
    if (!openFile())
        return;
    Lock lock(m_fd);
    QList<Entry> entries = journalParseEntries(readAll());
    const QString owner = currentOwner();
    qsizetype found = -1;
    for (qsizetype i = 0; i < entries.size() && found < 0; ++i) {
        if (entries[i].owner == owner && entries[i].path == path)
            found = i;
    }
    if (found < 0)
        return;
    entries.removeAt(found);
    struct stat info = {};
    bool ended = false;
    // With nothing open left, the file is emptied. Above 64 KiB it is rewritten with the open
    // entries, and otherwise one "-" line is appended, the cheapest change.
    if (entries.isEmpty())
        ended = ::ftruncate(m_fd, 0) == 0;
    else if (::fstat(m_fd, &info) == 0 && info.st_size > kJournalCompactionSize)
        ended = rewrite(entries);
    else
        ended = append("- " + owner.toLatin1() + ' ' + journalEncodedPath(path) + '\n', false);
    if (!ended)
        VLMEDIA_LOG_WARN("Cannot update %@: %@", m_path, QString::fromLocal8Bit(strerror(errno)));
}

QList<VLTemporaryFileJournal::Entry> VLTemporaryFileJournal::entries() const
{
    std::lock_guard guard(m_mutex);
    if (m_fd >= 0) {
        Lock lock(m_fd);
        return journalParseEntries(readAll());
    }
    // Not opened for writing yet: a read-only file is used, so that asking for entries does not
    // create a journal. The lock on it ends when the file is closed.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ::flock(file.handle(), LOCK_SH);
    return journalParseEntries(file.readAll());
}

// Runs settle with the mutex and the file lock held, so settle must not call record(), forget() or
// entries() on this journal: the mutex is not recursive. True from settle drops the entry, false
// keeps it for a later run.
void VLTemporaryFileJournal::settleLeftovers(const std::function<bool(const Entry &)> &settle)
{
    std::lock_guard guard(m_mutex);
    // A journal that was never written has nothing to settle; it is not made here.
    if (m_fd < 0 && !QFileInfo::exists(m_path))
        return;
    if (!openFile())
        return;
    Lock lock(m_fd);
    const QList<Entry> entries = journalParseEntries(readAll());
    QList<Entry> kept;
    for (const Entry &entry : entries) {
        // An entry whose owner still runs is kept without being shown to settle, since its file
        // may be in use.
        if (entry.ownerIsRunning() || !settle(entry))
            kept.append(entry);
    }
    // Rewrites only if something was dropped, or if no entry is open, which clears a file of
    // nothing but closed lines.
    if (kept.size() != entries.size() || entries.isEmpty())
        rewrite(kept);
}

void VLTemporaryFileJournal::setShared(const std::shared_ptr<VLTemporaryFileJournal> &journal)
{
    {
        std::lock_guard guard(journalSharedMutex);
        journalShared = journal;
    }
    // The MP4 library's replacement files are recorded too.
    vl::mp4::TemporaryFileObserver observer;
    // Without a journal the observer stays empty and replaces the earlier one. The callbacks look
    // the shared journal up at each call instead of holding on to this one.
    if (journal) {
        observer.creating = [](const QString &path) { recordShared(Kind::File, path); };
        observer.gone = [](const QString &path) { forgetShared(path); };
    }
    vl::mp4::setTemporaryFileObserver(std::move(observer));
}

std::shared_ptr<VLTemporaryFileJournal> VLTemporaryFileJournal::shared()
{
    std::lock_guard guard(journalSharedMutex);
    // Returns an owning copy, so a caller can finish with the journal even if setShared() replaces
    // it meanwhile.
    return journalShared;
}

// Does nothing while no journal is shared. Whether recording worked is not returned; record() logs
// a failure.
void VLTemporaryFileJournal::recordShared(Kind kind, const QString &path, const QString &target, int64_t size)
{
    if (const std::shared_ptr<VLTemporaryFileJournal> journal = shared())
        journal->record(kind, path, target, size);
}

void VLTemporaryFileJournal::forgetShared(const QString &path)
{
    if (const std::shared_ptr<VLTemporaryFileJournal> journal = shared())
        journal->forget(path);
}
