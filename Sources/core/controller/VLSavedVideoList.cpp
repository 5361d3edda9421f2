#include "core/controller/VLSavedVideoList.h"

#include "VLLogger.h"

#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    const QByteArray bytes = QCborValue(m_state()).toCbor();
    m_writeQueue->async([this, bytes] {
        QString error;
        if (!write(bytes, &error))
            QMetaObject::invokeMethod(this, [this, error] { emit writeFailed(error); }, Qt::QueuedConnection);
    });
}

bool VLSavedVideoList::saveNow(QString *error)
{
    m_timer.stop();
    const QByteArray bytes = QCborValue(m_state()).toCbor();
    bool ok = false;
    QString message;
    // The serial queue keeps it behind the writes already handed over.
    m_writeQueue->sync([&] { ok = write(bytes, &message); });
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

QCborMap VLSavedVideoList::load() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCborParserError parseError;
    const QCborValue value = QCborValue::fromCbor(file.readAll(), &parseError);
    if (parseError.error != QCborError::NoError || !value.isMap()) {
        VLLogger::sharedLogger()->log(VLLoggerFlagWarning, QStringLiteral("Failed to read the saved videos %1: %2")
                         .arg(m_path, parseError.error != QCborError::NoError ? parseError.errorString()
                                                                              : QStringLiteral("not a map")));
        return {};
    }
    return value.toMap();
}

bool VLSavedVideoList::write(const QByteArray &bytes, QString *error)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    QSaveFile file(m_path);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        *error = QStringLiteral("Failed to save the videos to %1: %2").arg(m_path, file.errorString());
        VLLogger::sharedLogger()->log(VLLoggerFlagError, *error);
        return false;
    }
    ++m_writeCount;
    return true;
}
