#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

class VLVideoController;

// Shows the running job's progress and the number of completed videos on the
// desktop's launcher, through the com.canonical.Unity.LauncherEntry signal.
// Main thread.
class VLDockTileController : public QObject {
    Q_OBJECT

public:
    static constexpr const char *ObjectPath = "/org/vidlore/Vidlore/LauncherEntry";
    static constexpr const char *ApplicationURI = "application://org.vidlore.Vidlore.desktop";

    VLDockTileController(VLVideoController *controller, const QDBusConnection &connection, QObject *parent = nullptr);

    // The bar: the progress while converting (2) or optimising (3), full while
    // adding to the media library (4), hidden otherwise.
    static QVariantMap progressProperties(int64_t status, double progress);
    void updateProgressIndicator();
    // Sends the count of completed videos now.
    void updateBadge();

private:
    void send(const QVariantMap &properties);

    VLVideoController *m_controller;
    QDBusConnection m_connection;
    bool m_updateScheduled = false;
    bool m_badgeScheduled = false;
    // The count last sent; none yet at -1.
    qint64 m_shownBadgeCount = -1;
};
