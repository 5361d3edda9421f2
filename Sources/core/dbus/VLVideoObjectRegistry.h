#pragma once

#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class VLDBusServer;
class VLVideo;

// The D-Bus objects of the listed videos, one per video at
// /org/vidlore/Vidlore/Video/<imageUID without dashes>: made when a video is
// added (or first named in a reply), removed with the video. Main thread.
class VLVideoObjectRegistry : public QObject {
    Q_OBJECT

public:
    explicit VLVideoObjectRegistry(VLDBusServer *server);
    ~VLVideoObjectRegistry() override;

    static QString pathForUID(const QString &imageUID);
    // Exports the video's object when it is not yet exported.
    QDBusObjectPath pathForVideo(const std::shared_ptr<VLVideo> &video);
    void removeVideo(const std::shared_ptr<VLVideo> &video);
    int count() const { return static_cast<int>(m_objects.size()); }

private:
    VLDBusServer *m_server;
    QHash<QString, QObject *> m_objects; // by path
    // The exported videos' paths by imageUID: list replies name every video.
    QHash<QString, QDBusObjectPath> m_paths;
};
