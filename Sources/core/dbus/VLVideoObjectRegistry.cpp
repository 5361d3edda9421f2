/*
 * Gives each listed video an object path and exports an object with two adaptors there the first
 * time the path is asked for. Two hashes back this: the objects by path, and the finished paths by
 * imageUID as a shortcut. Removal clears both.
 */
#include "core/dbus/VLVideoObjectRegistry.h"

#include "core/dbus/VLDBusServer.h"
#include "core/dbus/VLVideoAdaptor.h"
#include "core/dbus/VLVideoPropertiesAdaptor.h"
#include "core/video/VLVideo.h"

VLVideoObjectRegistry::VLVideoObjectRegistry(VLDBusServer *server)
    : QObject(server)
    , m_server(server)
{
}

VLVideoObjectRegistry::~VLVideoObjectRegistry() = default;

QString VLVideoObjectRegistry::pathForUID(const QString &imageUID)
{
    // A D-Bus path element may hold only ASCII letters, digits and underscores, so "1B4E-28BA"
    // becomes "1B4E28BA".
    QString element;
    for (const QChar c : imageUID) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_'))
            element.append(c);
    }
    return QString::fromLatin1(VLDBusServer::VideoPathPrefix) + element;
}

QDBusObjectPath VLVideoObjectRegistry::pathForVideo(const std::shared_ptr<VLVideo> &video)
{
    const QString imageUID = video->imageUID();
    if (const auto known = m_paths.constFind(imageUID); known != m_paths.constEnd())
        return *known;
    const QString path = pathForUID(imageUID);
    if (!m_objects.contains(path)) {
        auto *object = new QObject(this);
        auto *adaptor = new VLVideoAdaptor(object, video, path, m_server);
        // Both adaptors hang on the object before it is registered, and are deleted with it.
        new VLVideoPropertiesAdaptor(object, adaptor, m_server);
        m_server->connection().registerObject(path, object, QDBusConnection::ExportAdaptors);
        m_objects.insert(path, object);
    }
    const QDBusObjectPath objectPath(path);
    m_paths.insert(imageUID, objectPath);
    return objectPath;
}

void VLVideoObjectRegistry::removeVideo(const std::shared_ptr<VLVideo> &video)
{
    // Computed rather than asked of pathForVideo, which would export an object just to remove it.
    const QString path = pathForUID(video->imageUID());
    m_paths.remove(video->imageUID());
    if (QObject *object = m_objects.take(path)) {
        m_server->connection().unregisterObject(path);
        delete object;
    }
}
