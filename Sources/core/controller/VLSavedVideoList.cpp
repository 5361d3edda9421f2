#include "core/controller/VLSavedVideoList.h"

#include "core/application/VLStateFolderLock.h"

#include "core/controller/VLSavedListRecords.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SavedAdditionsInfix = QStringLiteral("added");
// A save's temporary file: "<list>.saving-<pid>-<n>".
const QString SavingInfix = QStringLiteral(".saving-");

QString savedListErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes `bytes` into `temporary` (made anew), syncs it and renames it over
// `path`: a kill at any moment leaves the old file or the new one. Nothing is
// renamed once `abandoned` is set. False with the reason; the temporary file
// is removed then.
bool writeSavedListFile(const QString &temporary, const QString &path, const QByteArray &bytes, mode_t mode,
                        const std::atomic<bool> &abandoned, QString *reason)
{
    const QByteArray name = QFile::encodeName(temporary);
    const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor < 0) {
        *reason = savedListErrorText(errno);
        return false;
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t written = ::write(descriptor, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok) {
            data += written;
            left -= written;
        }
    }
    ok = ok && ::fsync(descriptor) == 0;
    if (!ok)
        *reason = savedListErrorText(errno);
    if (::close(descriptor) != 0 && ok) {
        *reason = savedListErrorText(errno);
        ok = false;
    }
    if (ok && abandoned) {
        *reason = QStringLiteral("the save was given up when Vidlore quit");
        ok = false;
    }
    if (ok && ::rename(name.constData(), QFile::encodeName(path).constData()) != 0) {
        *reason = savedListErrorText(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(name.constData());
    return ok;
}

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
    removeAbandonedTemporaries();
    // The last session could not save its list when it quit and kept it
    // locally: that copy is the newest state. The list is written over once
    // this session saves, and the copy goes then.
    QCborMap keptState;
    if (const QString keptFile = keptPath(); !keptFile.isEmpty() && QFileInfo::exists(keptFile)) {
        QByteArray data;
        bool exists = false;
        QString problem;
        if (readSavedListFile(keptFile, &data, &exists, &problem)) {
            const VLSavedListRecords::Reading decoded = VLSavedListRecords::decode(data);
            keptState = decoded.state;
            removeAfterNextSave({keptFile});
            setNeedsSave();
            m_restoredFromKeptCopy = QStringLiteral("The last session could not save its videos to %1 when it quit (its "
                                                    "drive did not answer); they are restored from the copy it kept in %2")
                                         .arg(QFileInfo(m_path).absolutePath(), keptFile);
            if (decoded.damaged)
                m_restoredFromKeptCopy += QStringLiteral(", which could not be read whole: %1").arg(decoded.problem);
        } else {
            m_restoredFromKeptCopy = QStringLiteral("The last session could not save its videos to %1 when it quit, and "
                                                    "the copy it kept in %2 cannot be read: %3")
                                         .arg(QFileInfo(m_path).absolutePath(), keptFile, problem);
        }
        VLLogger::sharedLogger()->log(VLLoggerFlagWarning, m_restoredFromKeptCopy);
    }
    Reading reading = read();
    if (!keptState.isEmpty()) {
        // Read for its damage and whether it can be written over only.
        reading.state = keptState;
        reading.damaged = false;
    }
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
        return keptState;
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
    const QString folder = QFileInfo(path).absolutePath();
    QString reason;
    if (!writeAtomically(path, bytes, &reason)) {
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

bool VLSavedVideoList::writeAtomically(const QString &path, const QByteArray &bytes, QString *reason)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *reason = QStringLiteral("the folder %1 cannot be made").arg(folder);
        return false;
    }
    static std::atomic<int> serial{0};
    // Known before the file is made: a quit that gives up this write removes it.
    const QString temporary = path + SavingInfix + QString::number(qint64(::getpid())) + QLatin1Char('-')
                              + QString::number(++serial);
    {
        std::lock_guard lock(m_temporaryMutex);
        m_temporary = temporary;
    }
    const bool written = writeSavedListFile(temporary, path, bytes, 0666, m_abandoned, reason);
    std::lock_guard lock(m_temporaryMutex);
    m_temporary.clear();
    return written;
}

QString VLSavedVideoList::keptPath() const
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!QDir::isAbsolutePath(runtime))
        runtime = QStringLiteral("/run/user/%1").arg(qulonglong(::geteuid()));
    struct stat info {};
    if (::stat(QFile::encodeName(runtime).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return {};
    const QByteArray name = QCryptographicHash::hash(QFile::encodeName(QFileInfo(m_path).absoluteFilePath()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(32);
    return QDir::cleanPath(runtime) + QStringLiteral("/vidlore/videos-") + QString::fromLatin1(name)
           + QStringLiteral(".cbor");
}

bool VLSavedVideoList::keepLocally(const QByteArray &bytes, QString *reason) const
{
    const QString path = keptPath();
    if (path.isEmpty()) {
        *reason = QStringLiteral("there is no runtime folder of the user's own");
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = savedListErrorText(errno);
        return false;
    }
    const std::atomic<bool> kept{false};
    return writeSavedListFile(path + SavingInfix + QString::number(qint64(::getpid())), path, bytes, 0600, kept, reason);
}

void VLSavedVideoList::removeAbandonedTemporaries() const
{
    const QFileInfo list(m_path);
    const QFileInfoList left = QDir(list.absolutePath()).entryInfoList({list.fileName() + SavingInfix + QLatin1Char('*')},
                                                                        QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &file : left) {
        if (QFile::remove(file.absoluteFilePath()))
            VLLogger::sharedLogger()->log(VLLoggerFlagInfo, QStringLiteral("Removed %1, left by a save that never ended")
                                                                .arg(file.absoluteFilePath()));
    }
}

bool VLSavedVideoList::saveBeforeQuit(std::chrono::milliseconds patience, QString *error, QString *kept)
{
    m_timer.stop();
    m_lastWrite.start();
    const QByteArray bytes = VLSavedListRecords::encode(m_state());
    const QStringList removals = m_removals;
    const QString folder = QFileInfo(m_writePath).absolutePath();
    if (!m_abandoned) {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            bool written = false;
            QString message;
        };
        const auto outcome = std::make_shared<Outcome>();
        // Behind the writes already handed over, which may be the ones
        // waiting on the drive.
        m_writeQueue->async([this, outcome, path = m_writePath, bytes, removals] {
            QString message;
            const bool written = write(path, bytes, removals, &message);
            std::lock_guard lock(outcome->mutex);
            outcome->finished = true;
            outcome->written = written;
            outcome->message = message;
            outcome->done.notify_all();
        });
        std::unique_lock lock(outcome->mutex);
        if (outcome->done.wait_for(lock, patience, [&] { return outcome->finished; })) {
            if (!outcome->written) {
                if (error)
                    *error = outcome->message;
                return false;
            }
            didWrite(removals);
            return true;
        }
        lock.unlock();
        // Given up: renames nothing from now on, and its temporary file goes
        // where the drive still answers removals.
        m_abandoned = true;
        QString temporary;
        {
            std::lock_guard temporaryLock(m_temporaryMutex);
            temporary = m_temporary;
        }
        if (!temporary.isEmpty()) {
            const auto removed = std::make_shared<std::promise<void>>();
            std::future<void> done = removed->get_future();
            std::thread([temporary, removed] {
                ::unlink(QFile::encodeName(temporary).constData());
                removed->set_value();
            }).detach();
            done.wait_for(std::chrono::milliseconds(300));
        }
    }
    const double seconds = double(patience.count()) / 1000.0;
    QString reason;
    if (!keepLocally(bytes, &reason)) {
        if (error)
            *error = QStringLiteral("The videos could not be saved to %1: its drive did not answer within %2 s, and they "
                                    "could not be kept in the runtime folder either (%3). The videos and changes since "
                                    "the last save are lost.")
                         .arg(folder)
                         .arg(seconds)
                         .arg(reason);
        return false;
    }
    if (kept)
        *kept = QStringLiteral("The videos could not be saved to %1: its drive did not answer within %2 s. They are kept "
                               "in %3, and the next launch restores them from there.")
                    .arg(folder)
                    .arg(seconds)
                    .arg(keptPath());
    return true;
}
