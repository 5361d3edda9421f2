#include "core/video/VLDroppedFiles.h"

#include "VLLogger.h"
#include "base/files/VLSupportedTypes.h"
#include "base/platform/VLMainThread.h"
#include "core/application/VLWorkLifecycle.h"
#include "core/video/VLVideo.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/files/VLFileName.h>
#include <VLMedia/platform/VLDispatchQueue.h>
#include <VLMedia/platform/VLError.h>
#include <VLMedia/platform/VLPictureDecoder.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <list>
#include <utility>

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("VLDroppedFiles", text);
}

QString videoName(const VLVideo &video)
{
    return QStringLiteral("\u201c%1\u201d").arg(QFileInfo(video.fileURL().toLocalFile()).fileName());
}

// A drop under way, until it is answered. Main thread.
struct PendingDrop {
    const VLVideo *key = nullptr;
    std::weak_ptr<VLVideo> video;
    QList<QUrl> urls;
    // Named from the path alone: looking at it would wait on its drive.
    QString folder;
    std::function<void(const QList<VLDroppedFiles::Refused> &)> done;
    VLWorkLifecycle::Token work;
    bool waiting = false;
    // Its video started: what it brings could no longer be applied.
    QMetaObject::Connection started;
};

std::list<std::shared_ptr<PendingDrop>> &pendingDrops()
{
    static std::list<std::shared_ptr<PendingDrop>> drops;
    return drops;
}

// The video names the first drop of its own that still waits, if any.
void showWaiting(const PendingDrop &drop)
{
    const std::shared_ptr<VLVideo> video = drop.video.lock();
    if (!video)
        return;
    const auto &drops = pendingDrops();
    const auto waiting = std::find_if(drops.cbegin(), drops.cend(), [&drop](const std::shared_ptr<PendingDrop> &other) {
        return other->key == drop.key && other->waiting;
    });
    video->setDropWaitingFor(waiting == drops.cend() ? QString() : (*waiting)->folder);
}

// Unlists the drop; false when it was answered already.
bool takePending(const std::shared_ptr<PendingDrop> &drop)
{
    auto &drops = pendingDrops();
    const auto found = std::find(drops.begin(), drops.end(), drop);
    if (found == drops.end())
        return false;
    drops.erase(found);
    if (drop->waiting)
        showWaiting(*drop);
    return true;
}

// Answers a drop taken from the list: its callback runs once, then the
// program's lifecycle is given its token back.
void answer(const std::shared_ptr<PendingDrop> &drop, const QList<VLDroppedFiles::Refused> &refused)
{
    QObject::disconnect(drop->started);
    const auto done = std::exchange(drop->done, nullptr);
    const VLWorkLifecycle::Token work = std::exchange(drop->work, nullptr);
    if (done)
        done(refused);
}

// Answers a drop taken from the list with every file refused for `reason`.
void refuseAll(const std::shared_ptr<PendingDrop> &drop, const QString &reason)
{
    if (drop->waiting)
        showWaiting(*drop);
    QList<VLDroppedFiles::Refused> refused;
    for (const QUrl &url : std::as_const(drop->urls))
        refused.append({url, reason});
    for (const VLDroppedFiles::Refused &file : std::as_const(refused))
        VLLogWarning(QStringLiteral("The dropped file %1 is not used: %2").arg(file.url.toLocalFile(), file.reason));
    answer(drop, refused);
}

} // namespace

bool VLDroppedFiles::areSideFiles(const QList<QUrl> &urls)
{
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &url) {
        // A name the program cannot carry is no side file: the opening
        // refuses it with its reason.
        return url.isLocalFile() && VLFileName::pathFromURL(url).has_value() &&
               VLSupportedTypes::sideFileKind(url.toLocalFile()) != VLSupportedTypes::SideFileKind::None;
    });
}

void VLDroppedFiles::readAndApply(const std::shared_ptr<VLVideo> &video, const QList<QUrl> &urls,
                                  std::function<void(const QList<Refused> &refused)> done)
{
    // Not taken now: told now, nothing is read.
    if (const QString refusal = video->changeRefusal(); !refusal.isEmpty()) {
        QList<Refused> refused;
        const QString reason = QStringLiteral("%1 cannot be changed now: %2").arg(videoName(*video), refusal);
        for (const QUrl &url : urls)
            refused.append({url, reason});
        done(refused);
        return;
    }
    // Read and applied under the program's lifecycle: none once Quit began,
    // and the quit waits for one under way.
    const VLWorkLifecycle::Token work =
        VLWorkLifecycle::shared().begin(QStringLiteral("the files dropped on %1").arg(videoName(*video)));
    if (!work) {
        QList<Refused> refused;
        for (const QUrl &url : urls)
            refused.append({url, QStringLiteral("Vidlore is quitting.")});
        done(refused);
        return;
    }
    auto drop = std::make_shared<PendingDrop>();
    drop->key = video.get();
    drop->video = video;
    drop->urls = urls;
    drop->folder = QFileInfo(urls.value(0).toLocalFile()).path();
    drop->done = std::move(done);
    drop->work = work;
    // Started before its files are read, the video would only refuse them
    // once the drive answers: they are refused now, and the video no longer
    // says it waits for that drive while it is converted.
    drop->started = QObject::connect(
        video.get(), &VLVideo::statusChanged, QCoreApplication::instance(),
        [weakDrop = std::weak_ptr<PendingDrop>(drop)] {
            const std::shared_ptr<PendingDrop> late = weakDrop.lock();
            const std::shared_ptr<VLVideo> target = late ? late->video.lock() : nullptr;
            if (!target || target->status() == VLJobStatusNew || !takePending(late))
                return;
            refuseAll(late,
                      QStringLiteral("the drop came too late: before it was read, %1 could not be changed any more: %2")
                          .arg(videoName(*target), target->changeRefusal()));
        });
    pendingDrops().push_back(drop);
    auto files = std::make_shared<VLDroppedFiles>(urls);
    // The thread that reads may stay held by the drive after the drop was
    // answered, even past the program's end (what it finds is then dropped):
    // it holds neither the token nor the callback.
    VLDispatchQueue::global()->async([files, weakDrop = std::weak_ptr<PendingDrop>(drop)] {
        // The drive waited for is that of the file being read: one drop may
        // bring files from several drives.
        files->read([weakDrop](const QString &path) {
            VLMainThread::runAsync([weakDrop, folder = QFileInfo(path).path()] {
                const std::shared_ptr<PendingDrop> reading = weakDrop.lock();
                const auto &drops = pendingDrops();
                if (!reading || std::find(drops.cbegin(), drops.cend(), reading) == drops.cend())
                    return;
                reading->folder = folder;
                if (reading->waiting)
                    showWaiting(*reading);
            });
        });
        VLMainThread::runAsync([files, weakDrop] {
            const std::shared_ptr<PendingDrop> read = weakDrop.lock();
            if (!read || !takePending(read))
                return;
            if (read->waiting)
                VLLogInfo(QStringLiteral("The drive of %1 answered").arg(read->folder));
            const std::shared_ptr<VLVideo> target = read->video.lock();
            answer(read, files->applyTo(target.get()));
        });
    });
    QTimer::singleShot(Patience, QCoreApplication::instance(), [weakDrop = std::weak_ptr<PendingDrop>(drop)] {
        const std::shared_ptr<PendingDrop> late = weakDrop.lock();
        const auto &drops = pendingDrops();
        if (!late || std::find(drops.cbegin(), drops.cend(), late) == drops.cend())
            return;
        const std::shared_ptr<VLVideo> target = late->video.lock();
        VLLogWarning(QStringLiteral("The files dropped on %1 wait for the drive of %2 to answer")
                         .arg(target ? target->fileURL().toLocalFile() : QString(), late->folder));
        late->waiting = true;
        showWaiting(*late);
    });
}

void VLDroppedFiles::cancelFor(const VLVideo *video, const QString &reason)
{
    std::list<std::shared_ptr<PendingDrop>> cancelled;
    auto &drops = pendingDrops();
    for (auto it = drops.begin(); it != drops.end();) {
        if (!video || (*it)->key == video) {
            cancelled.push_back(*it);
            it = drops.erase(it);
        } else {
            ++it;
        }
    }
    for (const std::shared_ptr<PendingDrop> &drop : cancelled)
        refuseAll(drop, reason);
}

void VLDroppedFiles::cancelAll(const QString &reason)
{
    cancelFor(nullptr, reason);
}

VLDroppedFiles::VLDroppedFiles(QList<QUrl> urls)
    : m_urls(std::move(urls))
    , m_mainThread(QThread::currentThread())
{
}

QImage VLDroppedFiles::readPicture(const QString &path, QString *problem)
{
    if (VLSupportedTypes::sideFileKind(path) != VLSupportedTypes::SideFileKind::Artwork) {
        *problem = VLSupportedTypes::otherPictureReason();
        return {};
    }
    const QImage image = VLPictureDecoder::decodeFile(path, problem);
    if (image.isNull() && problem->isEmpty())
        *problem = QStringLiteral("it is not a picture that can be read.");
    return image;
}

void VLDroppedFiles::read(const std::function<void(const QString &path)> &reading)
{
    for (const QUrl &url : std::as_const(m_urls)) {
        const QString path = url.toLocalFile();
        if (reading)
            reading(path);
        switch (VLSupportedTypes::sideFileKind(path)) {
        case VLSupportedTypes::SideFileKind::Subtitle: {
            // One at a time, so that the file being read is known.
            QList<VLJob::RefusedFile> unread;
            const QList<std::shared_ptr<VLMovie>> read = VLJob::readSubtitleFiles({url}, &unread);
            for (const VLJob::RefusedFile &file : std::as_const(unread))
                m_refused.append({file.url, file.reason});
            if (!read.isEmpty()) {
                m_subtitles += read;
                m_subtitleURLs.append(url);
            }
            break;
        }
        case VLSupportedTypes::SideFileKind::Chapter: {
            // The last one that reads wins, as a drop of one at a time would.
            VLChapterTrack read;
            VLError error;
            if (read.importChaptersFromURL(path, &error)) {
                m_chapters = read.chapters();
                m_chapterURLs.append(url);
            } else {
                const QString reason = error.localizedDescription();
                m_refused.append({url, reason.isEmpty() ? QStringLiteral("it holds no chapters.") : reason});
            }
            break;
        }
        case VLSupportedTypes::SideFileKind::Artwork:
        case VLSupportedTypes::SideFileKind::OtherPicture: {
            QString problem;
            const QImage image = readPicture(path, &problem);
            if (image.isNull()) {
                m_refused.append({url, problem});
            } else {
                // The last readable picture wins; one read before it is
                // replaced, not lost.
                m_artwork = image;
                m_artworkURL = url;
            }
            break;
        }
        case VLSupportedTypes::SideFileKind::None:
            m_refused.append({url, QStringLiteral("it is not a subtitle file, a chapter file or a picture.")});
            break;
        }
    }
    // They go to the main thread's video.
    if (m_chapters && m_mainThread) {
        for (const std::shared_ptr<VLChapter> &chapter : std::as_const(*m_chapters))
            chapter->moveToThread(m_mainThread);
    }
}

QString VLDroppedFiles::notAddedMessage(const QList<VLDroppedFiles::Refused> &refused)
{
    // A reason several files share (a drop that came too late) is said
    // once, with the files it holds for.
    QList<QPair<QString, QStringList>> reasons;
    for (const VLDroppedFiles::Refused &file : refused) {
        const QString name = QStringLiteral("\u201c%1\u201d").arg(QDir::toNativeSeparators(file.url.toLocalFile()));
        const auto shared = std::find_if(reasons.begin(), reasons.end(),
                                         [&file](const auto &reason) { return reason.first == file.reason; });
        if (shared == reasons.end())
            reasons.append({file.reason, {name}});
        else if (!shared->second.contains(name))
            shared->second.append(name);
    }
    if (reasons.isEmpty())
        return QString();
    if (reasons.size() == 1 && reasons.first().second.size() == 1)
        return translated("%1 was not added: %2").arg(reasons.first().second.first(), reasons.first().first);
    if (reasons.size() == 1)
        return translated("These files were not added: %1").arg(reasons.first().first) + QLatin1Char('\n')
               + reasons.first().second.join(QLatin1Char('\n'));
    QStringList lines{translated("These files were not added:")};
    for (const auto &[reason, names] : std::as_const(reasons))
        lines.append(QStringLiteral("%1: %2").arg(names.join(QStringLiteral(", ")), reason));
    return lines.join(QLatin1Char('\n'));
}

QList<VLDroppedFiles::Refused> VLDroppedFiles::applyTo(VLVideo *video)
{
    QList<Refused> refused = m_refused;
    QList<QUrl> read = m_subtitleURLs + m_chapterURLs;
    if (!m_artworkURL.isEmpty())
        read.append(m_artworkURL);
    // What was read after the video stopped taking changes (it was started
    // meanwhile, say) would not reach its output: told, not applied.
    QString late;
    if (!video)
        late = QStringLiteral("the video was removed before the file was read.");
    else if (const QString refusal = video->changeRefusal(); !refusal.isEmpty())
        late = QStringLiteral("the drop came too late: by the time it was read, %1 could not be changed any more: %2")
                   .arg(videoName(*video), refusal);
    if (!late.isEmpty()) {
        for (const QUrl &url : std::as_const(read))
            refused.append({url, late});
        for (const Refused &file : std::as_const(refused))
            VLLogWarning(QStringLiteral("The dropped file %1 is not used: %2").arg(file.url.toLocalFile(), file.reason));
        return refused;
    }
    if (!m_subtitles.isEmpty()) {
        if (const std::shared_ptr<VLJob> job = video->job()) {
            job->attachSubtitleTracks(m_subtitles);
        } else {
            for (const QUrl &url : std::as_const(m_subtitleURLs))
                refused.append({url, QStringLiteral("the video takes no subtitles.")});
        }
    }
    if (m_chapters) {
        if (const std::shared_ptr<VLChapterTrack> track = video->chapters()) {
            track->setChapters(*m_chapters);
            // Chapter files need not be in time order; the writer expects it.
            track->sortChapters();
        } else {
            for (const QUrl &url : std::as_const(m_chapterURLs))
                refused.append({url, QStringLiteral("the video takes no chapters.")});
        }
    }
    if (!m_artwork.isNull()) {
        if (const std::shared_ptr<VLMetaData> record = video->metaData())
            record->setArtwork(m_artwork);
        else
            refused.append({m_artworkURL, QStringLiteral("the video takes no artwork.")});
    }
    for (const Refused &file : std::as_const(refused))
        VLLogWarning(QStringLiteral("The dropped file %1 is not used: %2").arg(file.url.toLocalFile(), file.reason));
    return refused;
}
