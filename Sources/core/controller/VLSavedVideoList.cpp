#include "core/controller/VLSavedVideoList.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
const QString ChecksumsKey = QStringLiteral("checksums");

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// One value as read from the file, with the bytes it was read from.
struct ReadValue {
    QCborValue value;
    QByteArray bytes;
};

bool readValue(QCborStreamReader &reader, const QByteArray &data, ReadValue *read)
{
    const qint64 start = reader.currentOffset();
    read->value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError)
        return false;
    read->bytes = data.mid(start, reader.currentOffset() - start);
    return true;
}

// The renamed file's folder entry reaches the disk too.
void syncFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}
} // namespace

VLSavedVideoList::VLSavedVideoList(const QString &path, StateProvider state, int debounceMs, QObject *parent)
    : QObject(parent), m_path(path), m_state(std::move(state)),
      m_writeQueue(VLDispatchQueue::createSerial(QStringLiteral("org.vidlore.Vidlore.savedlist.queue")))
{
    m_timer.setInterval(debounceMs);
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
    // writes once per interval.
    if (!m_timer.isActive())
        m_timer.start();
}

void VLSavedVideoList::saveLater()
{
    const QCborMap state = m_state();
    m_writeQueue->async([this, state] {
        const QByteArray bytes = encode(state);
        QString error;
        if (!write(bytes, &error))
            QMetaObject::invokeMethod(this, [this, error] { emit writeFailed(error); }, Qt::QueuedConnection);
    });
}

bool VLSavedVideoList::saveNow(QString *error)
{
    m_timer.stop();
    const QCborMap state = m_state();
    bool ok = false;
    QString message;
    // The serial queue keeps it behind the writes already handed over.
    m_writeQueue->sync([&] { ok = write(encode(state), &message); });
    if (!ok) {
        if (error)
            *error = message;
        emit writeFailed(message);
    }
    return ok;
}

void VLSavedVideoList::waitForWrites()
{
    m_writeQueue->sync([] {});
}

QCborMap VLSavedVideoList::load(bool *damaged) const
{
    if (damaged)
        *damaged = false;
    QFile file(m_path);
    if (!file.exists())
        return {};
    const auto fail = [&](const QString &why) {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("Failed to read the saved videos %1: %2").arg(m_path, why));
        if (damaged)
            *damaged = true;
    };
    if (!file.open(QIODevice::ReadOnly)) {
        fail(file.errorString());
        return {};
    }
    const QByteArray data = file.readAll();
    QCborStreamReader reader(data);
    if (!reader.isMap() || !reader.enterContainer()) {
        fail(QStringLiteral("not a CBOR map"));
        return {};
    }

    // Read value by value, so that a file cut short or changed still gives
    // what comes before the damage; each value is checked against its digest
    // (written first) when the file has them.
    QCborMap state;
    QCborMap checksums;
    bool hasChecksums = false;
    int dropped = 0;
    const auto isWhole = [&](const QCborValue &expected, const QByteArray &bytes) {
        if (!hasChecksums)
            return true;
        if (expected.isByteArray() && expected.toByteArray() == digest(bytes))
            return true;
        ++dropped;
        return false;
    };
    bool complete = false;
    while (reader.lastError() == QCborError::NoError) {
        if (!reader.hasNext()) {
            complete = reader.leaveContainer();
            break;
        }
        if (!reader.isString())
            break;
        ReadValue key;
        if (!readValue(reader, data, &key) || !key.value.isString())
            break;
        const QString name = key.value.toString();
        if (name == ChecksumsKey && !hasChecksums && state.isEmpty()) {
            ReadValue value;
            if (!readValue(reader, data, &value))
                break;
            checksums = value.value.toMap();
            hasChecksums = true;
            continue;
        }
        if (!reader.isArray()) {
            ReadValue value;
            if (!readValue(reader, data, &value))
                break;
            if (isWhole(checksums.value(name), value.bytes))
                state.insert(name, value.value);
            continue;
        }
        if (!reader.enterContainer())
            break;
        const QCborArray digests = checksums.value(name).toArray();
        QCborArray elements;
        qsizetype index = 0;
        bool arrayEnded = false;
        while (reader.lastError() == QCborError::NoError) {
            if (!reader.hasNext()) {
                arrayEnded = reader.leaveContainer();
                break;
            }
            ReadValue element;
            if (!readValue(reader, data, &element))
                break;
            if (isWhole(digests.at(index), element.bytes))
                elements.append(element.value);
            ++index;
        }
        if (hasChecksums && index != digests.size())
            ++dropped;
        state.insert(name, elements);
        if (!arrayEnded)
            break;
    }
    if (!complete)
        fail(QStringLiteral("the file is cut short or damaged (%1)").arg(reader.lastError().toString()));
    else if (dropped > 0)
        fail(QStringLiteral("%1 damaged entries were left out").arg(dropped));
    return state;
}

QString VLSavedVideoList::damagedCopyPath() const
{
    const QFileInfo info(m_path);
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".damaged-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString path = stem + suffix;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + QLatin1Char('-') + QString::number(n) + suffix;
    return path;
}

QCborMap VLSavedVideoList::loadKeepingDamagedFile()
{
    bool damaged = false;
    const QCborMap state = load(&damaged);
    if (!damaged)
        return state;
    // Copied, so that the list keeps its readable part should the program
    // end before the next save; a file that cannot be read is moved.
    const QString kept = damagedCopyPath();
    if (QFile::copy(m_path, kept) || QFile::rename(m_path, kept)) {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("The saved videos %1 could not be read whole; the file is kept as %2")
                                          .arg(m_path, kept));
    } else {
        VLLogger::sharedLogger()->log(VLLoggerFlagError,
                                      QStringLiteral("The saved videos %1 could not be read whole and could not be kept as %2")
                                          .arg(m_path, kept));
    }
    // The readable part replaces the damaged file soon, even when nothing
    // of it is listed, so that the next launch does not keep it again.
    setNeedsSave();
    return state;
}

QByteArray VLSavedVideoList::encode(const QCborMap &state)
{
    QCborMap checksums;
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        const QCborValue value = it.value();
        if (value.isArray()) {
            QCborArray digests;
            for (const QCborValue &element : value.toArray())
                digests.append(digest(element.toCbor()));
            checksums.insert(it.key(), digests);
        } else {
            checksums.insert(it.key(), digest(value.toCbor()));
        }
    }
    // The digests come first: a file cut short still has them for what is left.
    QCborMap file;
    file.insert(ChecksumsKey, checksums);
    for (auto it = state.constBegin(); it != state.constEnd(); ++it)
        file.insert(it.key(), it.value());
    return QCborValue(file).toCbor();
}

bool VLSavedVideoList::write(const QByteArray &bytes, QString *error)
{
    // A temporary file in the same folder, synced, then renamed over the
    // list: a kill at any moment leaves the old list or the new one.
    const QString folder = QFileInfo(m_path).absolutePath();
    QSaveFile file(m_path);
    QString reason;
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !file.flush())
        reason = file.errorString();
    else if (::fsync(file.handle()) != 0)
        reason = QString::fromLocal8Bit(strerror(errno));
    else if (!file.commit())
        reason = file.errorString();
    if (!reason.isEmpty()) {
        *error = QStringLiteral("Failed to save the videos to %1: %2").arg(m_path, reason);
        VLLogger::sharedLogger()->log(VLLoggerFlagError, *error);
        return false;
    }
    syncFolder(folder);
    ++m_writeCount;
    return true;
}
