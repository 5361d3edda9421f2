#pragma once

#include "ui/preferences/VLWatchFolderLink.h"

class VLFolderWatcherHandler;

// The preference panes' link over the application's watch-folder handler.
// The handler is the program's shared one unless given, and is made only
// when a pane first needs it. Main thread only.
class VLFolderWatcherHandlerLink : public VLWatchFolderLink {
public:
    explicit VLFolderWatcherHandlerLink(VLFolderWatcherHandler *handler = nullptr);

    void watchFolders(QObject *context, std::function<void(const QList<Folder> &)> reply) override;
    void addWatchFolder(QObject *context, std::function<void(const QString &failure)> completion) override;
    void removeWatchFolder(const QString &uuid) override;
    bool helperSwitchedOff() const override;
    void setAutostart(bool autostart, const QString &uuid) override;
    void setLogLevel(int mask) override;
    void getLog(QObject *context, std::function<void(const QString &)> success,
                std::function<void(const QString &)> failure) override;

private:
    VLFolderWatcherHandler *handler() const;

    VLFolderWatcherHandler *m_handler;
};
