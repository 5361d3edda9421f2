#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

// What the preference panes need of the application's link to the
// watch-folder helper. Every call returns at once; replies arrive on the
// main thread, and not at all once `context` is gone.
class VLWatchFolderLink {
public:
    struct Folder {
        QString uuid;
        QString path; // resolved by the application
        bool autostart = false;
    };

    virtual ~VLWatchFolderLink() = default;

    // The helper's folders; none when it does not answer within 1 s.
    virtual void watchFolders(QObject *context, std::function<void(const QList<Folder> &)> reply) = 0;
    // The helper asks the user for a folder; `completion` runs once the
    // helper has answered (a folder or none) or the link was lost, with the
    // text of why the helper could not be asked ("" when it answered).
    virtual void addWatchFolder(QObject *context, std::function<void(const QString &failure)> completion) = 0;
    virtual void removeWatchFolder(const QString &uuid) = 0;
    // The program was told not to start the helper (`--no-helper`): a helper
    // that is not running stays away for the whole session.
    virtual bool helperSwitchedOff() const { return false; }
    virtual void setAutostart(bool autostart, const QString &uuid) = 0;
    virtual void setLogLevel(int mask) = 0;
    // The helper's log text, or an error text when it does not answer within 5 s.
    virtual void getLog(QObject *context, std::function<void(const QString &)> success,
                        std::function<void(const QString &)> failure) = 0;
};
