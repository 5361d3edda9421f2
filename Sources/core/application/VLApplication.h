#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class VLOperationQueue;

// The application object: the requests the desktop sends (open, print,
// reopen, quit), the queues the whole program shares, and the launch and
// quit bookkeeping. One per process, made and driven on the main thread.
class VLApplication : public QObject {
    Q_OBJECT
public:
    static VLApplication *sharedApplication();

    // The Movies folder's "Vidlore" subfolder: where converted videos go by default.
    static QString defaultDestinationFolder();
    static QString applicationName();

    VLOperationQueue *networkingQueue();
    bool isHeadless() const;

    void openFiles(const QStringList &paths, bool activate);
    void printFile(const QString &path);
    void reopen();
    // False when the quit is refused: a headless Quit(false) while the
    // confirmation would show.
    bool requestQuit(bool force);

protected:
    explicit VLApplication(QObject *parent = nullptr);
};
