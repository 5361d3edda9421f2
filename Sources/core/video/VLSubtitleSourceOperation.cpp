/*
 * Turns the client's callback requests into a blocking sequence on the operation's thread. main()
 * runs up to two lookups, and each goes through searchAndDownload(), which waits for a file, and
 * then attach(), which reads it and adds its tracks to the job. The second lookup runs just when
 * the first attached nothing. Cancellation is looked at again between the stages, because it can
 * arrive during any of the waits.
 */
#include "core/video/VLSubtitleSourceOperation.h"

#include "VLLogger.h"
#include "base/platform/VLMainThread.h"
#include "core/video/VLVideo.h"
#include "services/opensubtitles/VLOpenSubtitlesClient.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLMetaData.h>
#include <VLMedia/VLMovie.h>
#include <VLMedia/platform/VLDispatchGroup.h>

#include <mutex>

VLSubtitleSourceOperation::VLSubtitleSourceOperation(const std::shared_ptr<VLVideo> &video, QString language)
    : m_video(video)
    , m_language(std::move(language))
{
}

std::shared_ptr<VLSubtitleSourceOperation> VLSubtitleSourceOperation::initWithVideo(const std::shared_ptr<VLVideo> &video,
                                                                                    const QString &language)
{
    return std::make_shared<VLSubtitleSourceOperation>(video, language);
}

void VLSubtitleSourceOperation::main()
{
    // The strong reference lasts for the whole body, so a video released elsewhere stays alive
    // during the blocking requests.
    const std::shared_ptr<VLVideo> video = m_video.lock();
    if (!video || isCancelled())
        return;
    const std::shared_ptr<VLJob> job = video->job();
    const std::shared_ptr<VLMovie> movie = job ? job->movie() : nullptr;
    if (!movie)
        return;
    const std::shared_ptr<VLOpenSubtitlesClient> client = VLOpenSubtitlesClient::sharedClient();

    // A file under 64 KiB has no hash; its size alone would match any film of
    // that size.
    const QString hash = movie->fileHash();
    // One time limit for the lookup: the login, the searches and the
    // download they lead to.
    const VLOpenSubtitlesTimeLimitPtr limit = VLOpenSubtitlesTimeLimit::start();
    if (!hash.isEmpty()) {
        const quint64 size = movie->fileSize();
        // Capturing by reference is sound here: searchAndDownload() calls the search itself and
        // does not return before the group has drained.
        const QUrl file = searchAndDownload(client, limit, [&](auto success, auto failure) {
            return client->searchSubtitlesHashSize(m_language, hash, size, std::move(success), std::move(failure), limit);
        });
        if (!file.isEmpty() && attach(video, file))
            m_subtitleFound = true;
    }

    const std::shared_ptr<VLMetaData> metadata = video->metaData();
    const QString imdbId = metadata ? metadata->imdbId() : QString();
    // Reached also when the hash search found a file that added no track, so such a file does not
    // end the lookup.
    if (m_subtitleFound || imdbId.isEmpty() || isCancelled() || limit->hasExpired())
        return;
    const QUrl file = searchAndDownload(client, limit, [&](auto success, auto failure) {
        return client->searchSubtitlesImdbId(m_language, imdbId, std::move(success), std::move(failure), limit);
    });
    if (!file.isEmpty() && attach(video, file))
        m_subtitleFound = true;
}

QUrl VLSubtitleSourceOperation::searchAndDownload(const std::shared_ptr<VLOpenSubtitlesClient> &client,
                                                  const VLOpenSubtitlesTimeLimitPtr &limit, const Search &search)
{
    struct State {
        std::mutex mutex;
        QUrl file;
    };
    // Shared with the download callback, which holds its own reference to the state.
    auto state = std::make_shared<State>();
    VLDispatchGroup group;

    // Every path that entered the group leaves it once, as its last step:
    // the body waits on the group while `this` is in use by the callbacks.
    auto failed = [this, group](const VLError &error) {
        // A cancelled request is an expected end and is not logged as an error.
        const bool cancelled = error.domain() == QLatin1String(VLCocoaErrorDomain) && error.code() == VLUserCancelledError;
        if (!cancelled && !isCancelled())
            VLLogError(error.description());
        group.leave();
    };
    auto downloaded = [state, group](const QUrl &file) {
        {
            std::lock_guard lock(state->mutex);
            state->file = file;
        }
        group.leave();
    };
    auto found = [this, group, client, limit, failed, downloaded](const QList<VLOpenSubtitlesSubtitleInfo> &subtitles) {
        if (!subtitles.isEmpty() && !isCancelled()) {
            // Entered for the download before the search leaves below. The count goes 1, 2, 1, 0,
            // so the waiting body cannot wake between the search and its download.
            group.enter();
            // Only the first entry is ever tried, within what is left of the
            // search's limit.
            if (const VLURLTaskPtr download = client->downloadSubtitles(subtitles.constFirst(), downloaded, failed, limit))
                addTask(download);
        }
        group.leave();
    };

    // Entered before the request starts, since a callback may come before search() has returned.
    group.enter();
    addTask(search(found, failed));
    group.wait();
    std::lock_guard lock(state->mutex);
    return state->file;
}

bool VLSubtitleSourceOperation::attach(const std::shared_ptr<VLVideo> &video, const QUrl &file)
{
    // Checked before the file is read, and again on the main thread, because a cancel can arrive
    // while the reading goes on.
    if (isCancelled())
        return false;
    // Read here, off the main thread, which only attaches what was read.
    QList<VLJob::RefusedFile> refused;
    const QList<std::shared_ptr<VLMovie>> read = VLJob::readSubtitleFiles({file}, &refused);
    for (const VLJob::RefusedFile &unread : std::as_const(refused))
        VLLogWarning(QStringLiteral("The subtitle file %1 cannot be read: %2").arg(unread.url.toLocalFile(), unread.reason));
    if (read.isEmpty())
        return false;
    bool attached = false;
    // The call blocks until the block has run, which keeps the references to the local variables
    // valid.
    VLMainThread::runSync([&] {
        const std::shared_ptr<VLJob> job = video->job();
        if (!job || isCancelled())
            return;
        const qsizetype before = job->tracks().size();
        job->attachSubtitleTracks(read);
        // Success is measured by the track count: 3 tracks before and 4 after is a subtitle found,
        // 3 and 3 is not.
        attached = job->tracks().size() > before;
    });
    return attached;
}
