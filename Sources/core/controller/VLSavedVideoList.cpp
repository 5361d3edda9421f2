#include "core/controller/VLSavedVideoList.h"

#include "core/application/VLStateFolderLock.h"

#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SavedAdditionsInfix = QStringLiteral("added");

// The renamed file's folder entry reaches the disk too.
void syncSavedListFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// Reads the whole file; false with the reason when it is there but cannot be
// read. A missing file reads as empty.
bool readSavedListFile(const QString &path, QByteArray *data, bool *exists, QString *problem)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // Not "missing" when a folder on the way cannot be searched.
        *exists = errno != ENOENT;
        if (*exists)
            *problem = QString::fromLocal8Bit(std::strerror(errno));
        return !*exists;
    }
    *exists = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = file.errorString();
        return false;
    }
    *data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

} // namespace

VLSavedVideoList::VLSavedVideoList(const QString &path, StateProvider state, int debounceMs, QObject *parent)
    : QObject(parent), m_path(path), m_writePath(path), m_state(std::move(state)),
      m_writeQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.savedlist.queue")))
{
    m_interval = debounceMs;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &VLSavedVideoList::saveLater);
}

VLSavedVideoList::~VLSavedVideoList()
{
    waitForWrites();
}

QString VLSavedVideoList::defaultPath()
{
    // Qt 6.4 has no state location.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/vidlore/videos.cbor");
}

void VLSavedVideoList::setNeedsSave()
{
    // Not restarted by later changes: a steady stream of changes still
    // writes once per interval. A change after a quiet interval (a video
    // opened, a conversion started) is written at once, after the event that
    // made it: a kill a moment later must not lose it.
    if (m_timer.isActive())
        return;
    const qint64 since = m_lastWrite.isValid() ? m_lastWrite.elapsed() : m_interval;
    m_timer.start(int(std::max<qint64>(0, m_interval - since)));
}

void VLSavedVideoList::saveLater()
{
    m_lastWrite.start();
    const QCborMap state = m_state();
    const QStringList removals = m_removals;
    m_writeQueue->async([this, path = m_writePath, state, removals] {
        QString error;
        const bool written = write(path, VLSavedListRecords::encode(state), removals, &error);
        QMetaObject::invokeMethod(
            this,
            [this, written, error, removals] {
                if (!written) {
                    emit writeFailed(error);
                    return;
                }
                didWrite(removals);
                emit writeSucceeded();
            },
            Qt::QueuedConnection);
    });
}

bool VLSavedVideoList::saveNow(QString *error)
{
    m_timer.stop();
    m_lastWrite.start();
    const QCborMap state = m_state();
    const QStringList removals = m_removals;
    bool ok = false;
    QString message;
    // The serial queue keeps it behind the writes already handed over.
    m_writeQueue->sync([&] { ok = write(m_writePath, VLSavedListRecords::encode(state), removals, &message); });
    if (!ok) {
        if (error)
            *error = message;
        return false;
    }
    didWrite(removals);
    return true;
}

void VLSavedVideoList::didWrite(const QStringList &removed)
{
    for (const QString &path : removed)
        m_removals.removeAll(path);
}

void VLSavedVideoList::waitForWrites()
{
    m_writeQueue->sync([] {});
}

VLSavedVideoList::Reading VLSavedVideoList::read() const
{
    Reading reading;
    QByteArray data;
    bool exists = false;
    if (!readSavedListFile(m_path, &data, &exists, &reading.problem)) {
        reading.unreadable = true;
        return reading;
    }
    if (!exists)
        return reading;
    const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
    reading.state = decoded.state;
    reading.damaged = decoded.damaged;
    reading.problem = decoded.problem;
    return reading;
}

QCborMap VLSavedVideoList::load(bool *damaged) const
{
    const Reading reading = read();
    if (reading.damaged || reading.unreadable) {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("Failed to read the saved videos %1: %2").arg(m_path, reading.problem));
    }
    if (damaged)
        *damaged = reading.damaged || reading.unreadable;
    return reading.state;
}

QString VLSavedVideoList::siblingPath(const QString &infix) const
{
    const QFileInfo info(m_path);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + infix
                         + QLatin1Char('-') + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString path = stem + suffix;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QLatin1Char('-') + QString::number(n) + suffix;
    return path;
}

QString VLSavedVideoList::damagedCopyPath() const
{
    return siblingPath(QStringLiteral("damaged"));
}

QCborMap VLSavedVideoList::loadKeepingDamagedFile(QString *unreadable)
{
    const Reading reading = read();
    if (reading.unreadable) {
        // Perhaps readable again at the next launch (a share not yet open,
        // permissions being repaired): nothing of it is written over.
        m_writePath = siblingPath(SavedAdditionsInfix);
        const QString message = QStringLiteral("The saved videos %1 cannot be read (%2); the file is left as it is, "
                                               "and the videos of this session are saved beside it as %3")
                                    .arg(m_path, reading.problem, m_writePath);
        if (unreadable)
            *unreadable = message;
        else
            VLLogger::sharedLogger()->log(VLLoggerFlagError, message);
        return {};
    }
    if (!reading.damaged)
        return reading.state;
    // Copied, so that the list keeps its readable part should the program
    // end before the next save.
    const QString kept = damagedCopyPath();
    if (QFile::copy(m_path, kept) || QFile::rename(m_path, kept)) {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("The saved videos %1 could not be read whole (%2); the file is kept as %3")
                                          .arg(m_path, reading.problem, kept));
    } else {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("The saved videos %1 could not be read whole (%2) and could not be kept as %3")
                                          .arg(m_path, reading.problem, kept));
    }
    // The readable part replaces the damaged file soon, even when nothing
    // of it is listed, so that the next launch does not keep it again.
    setNeedsSave();
    return reading.state;
}

QList<VLSavedVideoList::Addition> VLSavedVideoList::savedAdditions() const
{
    const QFileInfo info(m_path);
    const QString pattern = info.completeBaseName() + QLatin1Char('.') + SavedAdditionsInfix + QStringLiteral("-*")
                            + (info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix());
    QFileInfoList files = QDir(info.absolutePath()).entryInfoList({pattern}, QDir::Files);
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    QList<Addition> additions;
    for (const QFileInfo &file : std::as_const(files)) {
        // The file this session itself writes to is not an addition of another.
        if (file.absoluteFilePath() == QFileInfo(m_writePath).absoluteFilePath())
            continue;
        QByteArray data;
        bool exists = false;
        QString problem;
        if (!readSavedListFile(file.absoluteFilePath(), &data, &exists, &problem)) {
            VLLogger::sharedLogger()->log(VLLoggerFlagError, QStringLiteral("The videos saved in %1 cannot be read: %2")
                                                                 .arg(file.absoluteFilePath(), problem));
            continue;
        }
        const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
        if (decoded.damaged) {
            VLLogger::sharedLogger()->log(VLLoggerFlagError, QStringLiteral("The videos saved in %1 could not be read whole: %2")
                                                                 .arg(file.absoluteFilePath(), decoded.problem));
        }
        additions.append({file.absoluteFilePath(), decoded.state, decoded.damaged});
    }
    return additions;
}

void VLSavedVideoList::removeAfterNextSave(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!m_removals.contains(path))
            m_removals.append(path);
    }
}

void VLSavedVideoList::setStateFolderLock(VLStateFolderLock *lock)
{
    m_stateLock = lock;
}

bool VLSavedVideoList::write(const QString &requested, const QByteArray &bytes, const QStringList &removals, QString *error)
{
    QString path = requested;
    if (VLStateFolderLock *lock = m_stateLock.load(); lock && path == m_path && m_outsideClaim.isEmpty()) {
        QString why;
        switch (lock->checkClaim(&why)) {
        case VLStateFolderLock::Claim::Held:
            break;
        case VLStateFolderLock::Claim::Reclaimed:
            // Claimed again, but what is there may be another session's.
            if (QFileInfo::exists(m_path) || QFileInfo(m_path).isSymLink())
                why = QStringLiteral("The state folder %1 was replaced while Vidlore ran, and holds saved videos of "
                                     "another session")
                          .arg(QFileInfo(m_path).absolutePath());
            break;
        case VLStateFolderLock::Claim::Lost:
            break;
        }
        if (!why.isEmpty()) {
            m_outsideClaim = siblingPath(SavedAdditionsInfix);
            const QString message = QStringLiteral("%1; that list is left as it is, and the videos of this session are "
                                                   "saved beside it as %2, which the next launch takes in")
                                        .arg(why, m_outsideClaim);
            VLLogger::sharedLogger()->log(VLLoggerFlagError, message);
            QMetaObject::invokeMethod(this, [this, message] { emit folderClaimLost(message); }, Qt::QueuedConnection);
        }
    }
    if (path == m_path && !m_outsideClaim.isEmpty())
        path = m_outsideClaim;
    // A temporary file in the same folder, synced, then renamed over the
    // list: a kill at any moment leaves the old list or the new one.
    const QString folder = QFileInfo(path).absolutePath();
    QSaveFile file(path);
    QString reason;
    if (!QDir().mkpath(folder)) {
        reason = QStringLiteral("the folder %1 cannot be made").arg(folder);
    } else if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        reason = file.errorString();
    } else if (::fsync(file.handle()) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!file.commit()) {
        reason = file.errorString();
    }
    if (!reason.isEmpty()) {
        file.cancelWriting();
        *error = QStringLiteral("Failed to save the videos to %1: %2").arg(path, reason);
        return false;
    }
    syncSavedListFolder(folder);
    ++m_writeCount;
    // Their entries are in the list now.
    if (path == m_path) {
        for (const QString &merged : removals) {
            if (QFile::remove(merged))
                VLLogger::sharedLogger()->log(VLLoggerFlagInfo, QStringLiteral("Merged and removed %1").arg(merged));
        }
    }
    return true;
}
