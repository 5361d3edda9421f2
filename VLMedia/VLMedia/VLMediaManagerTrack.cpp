#include <VLMedia/VLMediaManagerTrack.h>

#include <VLMedia/VLMedia.h>
#include <VLMedia/VLMediaLibraryStore.h>
#include <VLMedia/VLMediaManagerApplication.h>
#include <VLMedia/VLMediaManagerTrackTagMapping.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

namespace {

constexpr int revealTimeoutMs = 10000;

} // namespace

VLMediaManagerTrack::VLMediaManagerTrack(const QString &identifier, const QString &persistentID)
    : m_identifier(identifier), m_persistentID(persistentID)
{
}

std::shared_ptr<VLMediaManagerTrack> VLMediaManagerTrack::trackWithIdentifier(const QString &identifier,
                                                                              const QString &persistentID)
{
    return std::make_shared<VLMediaManagerTrack>(identifier, persistentID);
}

QDateTime VLMediaManagerTrack::dateAdded() const
{
    if (!VLMediaManagerApplication::isLibraryIdentifier(m_identifier)) {
        VLLogWarn("Wrong SBObject type!");
        return {};
    }
    VLMediaLibraryStore store;
    VLMediaLibraryStore::Track track;
    if (!store.trackWithPersistentID(m_identifier, m_persistentID, &track))
        return {};
    return track.dateAdded;
}

QUrl VLMediaManagerTrack::location() const
{
    if (!VLMediaManagerApplication::isLibraryIdentifier(m_identifier)) {
        VLLogWarn("Wrong SBObject type!");
        return {};
    }
    VLMediaLibraryStore store;
    VLMediaLibraryStore::Track track;
    if (!store.trackWithPersistentID(m_identifier, m_persistentID, &track))
        return {};
    return QUrl::fromLocalFile(track.location);
}

void VLMediaManagerTrack::refresh()
{
    if (!VLMediaManagerApplication::isLibraryIdentifier(m_identifier)) {
        VLLogWarn("Wrong SBObject type!");
        return;
    }
    VLMediaLibraryStore store;
    VLMediaLibraryStore::Track track;
    if (!store.trackWithPersistentID(m_identifier, m_persistentID, &track))
        return;
    const QFileInfo info(track.location);
    if (!info.isFile()) {
        VLLogWarn("The file of library track %@ is missing: %@", m_persistentID, track.location);
        return;
    }
    const QString location = info.canonicalFilePath();
    if (location != track.location)
        store.setLocation(m_persistentID, location);
    store.updateTrack(m_persistentID, VLMediaManagerTrackTagMapping::updateFromFile(m_identifier, location));
}

void VLMediaManagerTrack::reveal()
{
    if (!VLMediaManagerApplication::isLibraryIdentifier(m_identifier)) {
        VLLogWarn("Wrong SBObject type!");
        return;
    }
    const QUrl url = location();
    if (url.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        VLLogWarn("Cannot reveal %@: no D-Bus session bus", url.toLocalFile());
        return;
    }
    QDBusMessage request = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    request << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    const QDBusMessage reply = bus.call(request, QDBus::Block, revealTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        VLLogWarn("Cannot reveal %@: %@", url.toLocalFile(), reply.errorMessage());
}
