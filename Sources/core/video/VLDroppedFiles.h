#pragma once

#include <VLMedia/VLChapter.h>

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class VLMovie;
class VLVideo;

// Files dropped on a video or chosen for it: subtitle files, chapter files
// and pictures for its artwork. The one way they reach a video: classified by
// name (VLSupportedTypes, in any case), read off the main thread (reading
// waits on their drive), then applied on the main thread if the video still
// takes changes (VLVideo::changeRefusal). Every file given is either applied
// or refused with its reason: one that cannot be read, a picture whose form
// cannot be artwork, and all of them when the video stopped taking changes
// before they were read (started meanwhile: "too late").
//
// A drop under way is held here until it is answered, exactly once: by what
// was read, or at once when it is cancelled (its video removed or started,
// the program quits), the late read then dropped. Past its patience its video says it
// waits for the drive of the folder of the file being read then (files of
// one drop may come from several drives).
class VLDroppedFiles {
public:
    struct Refused {
        QUrl url;
        QString reason;
    };
    // Whether there is at least one URL and every one is a local file of a
    // kind a video takes with it (a picture of any form counts: why it is not
    // taken is told).
    static bool areSideFiles(const QList<QUrl> &urls);

    // Refuses at once when the video does not take changes now; else reads
    // in the background and applies on the main thread. `done` runs on the
    // main thread with what was refused (empty when all was applied), once.
    // The video is held weakly: gone meanwhile, everything is refused.
    // Main thread.
    static void readAndApply(const std::shared_ptr<VLVideo> &video, const QList<QUrl> &urls,
                             std::function<void(const QList<Refused> &refused)> done);
    // The one message of the files given that were not added, "" when all
    // were; a reason several share (a drop that came too late) is said once.
    static QString notAddedMessage(const QList<Refused> &refused);
    // How long a drop reads before its video says it waits for the drive.
    static constexpr std::chrono::milliseconds Patience{2000};
    // Main thread: every drop under way on `video` (on any video, for
    // cancelAll) is answered now, each of its files refused with `reason`.
    static void cancelFor(const VLVideo *video, const QString &reason);
    static void cancelAll(const QString &reason);

    // The steps of readAndApply. Made on the main thread, which what is
    // read is handed to.
    explicit VLDroppedFiles(QList<QUrl> urls);
    // Any thread; waits on the files' drive. `reading` (if any) is told
    // each file's path before that file is read.
    void read(const std::function<void(const QString &path)> &reading = {});
    // Main thread, after read(): applies what was read when the video takes
    // changes, and answers what was refused.
    QList<Refused> applyTo(VLVideo *video);

    // A picture for the artwork, read the same way (the artwork well's
    // drops): null with why when it cannot be artwork. Any thread.
    static QImage readPicture(const QString &path, QString *problem);

private:
    QList<QUrl> m_urls;
    // A read held by its drive may end after the program quit and its
    // application object is gone: the thread is known before.
    QPointer<QThread> m_mainThread;
    QList<QUrl> m_subtitleURLs;
    QList<std::shared_ptr<VLMovie>> m_subtitles;
    std::optional<VLChapterList> m_chapters;
    QList<QUrl> m_chapterURLs;
    QImage m_artwork;
    QUrl m_artworkURL;
    QList<Refused> m_refused;
};
