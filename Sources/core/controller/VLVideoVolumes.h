#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The volume each listed video's file is on, as the saved list records it:
// the root of its mount and what identifies its file system. Reading them
// waits on the file system, which a network mount that hangs makes wait for
// good, so they are read in the background when a video is listed, once for
// the videos listed from one folder meanwhile and, while nothing is mounted
// or unmounted, once per folder; saving the list only takes what has been
// read.
class VLVideoVolumes : public QObject {
    Q_OBJECT
public:
    struct Volume {
        // "" for what cannot be told.
        QString root;
        QString fileSystem;
    };

    explicit VLVideoVolumes(QObject *parent = nullptr);
    ~VLVideoVolumes() override;

    // Any thread, never waits: the volume of the video `uid` when it has
    // been read for `folder`. Otherwise it is read in the background (a
    // reading begun before this call does not count, as the folder may have
    // been mounted from another drive since) and the answer is nothing for
    // now; volumesRead follows.
    std::optional<Volume> volumeOf(const QString &uid, const QString &folder);
    // The video has left the list.
    void forget(const QString &uid);

signals:
    // On the owner's thread, when readings asked for have arrived.
    void volumesRead();

private:
    struct State;
    static void readFolder(const std::shared_ptr<State> &state, const QString &folder);
    // Waits on the file system, unless the folder was read since the last
    // change of the mounts.
    static Volume readAgain(const std::shared_ptr<State> &state, const QString &folder);

    std::shared_ptr<State> m_state;
};
