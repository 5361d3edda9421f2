#pragma once

#include "services/opensubtitles/VLOpenSubtitlesSubtitleInfo.h"
#include "services/opensubtitles/VLOpenSubtitlesTimeLimit.h"
#include "services/operations/VLNetworkingOperation.h"

#include <VLMedia/platform/VLError.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

class VLOpenSubtitlesClient;
class VLVideo;

// Finds one subtitle in one language for one video and attaches it to the
// video's job as a new subtitle track. The search goes by the file's hash and
// size first (skipped when the file is too small to have a hash), then, when
// that attached nothing, by the IMDb id of the video's metadata; of each
// search only the first entry is downloaded. The searches, the login they
// wait for and the download end within one time limit in all (the setting
// "Services/TransferTimeout"). Runs on the "Subtitle Download
// Queue"; its body blocks its worker thread until the requests end. The
// requests are registered with the operation, so cancel() stops them; a
// cancelled operation downloads and attaches nothing more. The attaching runs
// on the main thread. Failures are logged, never shown. The operation keeps
// the video only weakly: a video released before the body runs ends it.
class VLSubtitleSourceOperation : public VLNetworkingOperation {
public:
    VLSubtitleSourceOperation(const std::shared_ptr<VLVideo> &video, QString language);
    static std::shared_ptr<VLSubtitleSourceOperation> initWithVideo(const std::shared_ptr<VLVideo> &video,
                                                                    const QString &language);

    void main() override;

    std::shared_ptr<VLVideo> video() const { return m_video.lock(); }
    QString language() const { return m_language; }
    // True once a downloaded subtitle added a track to the video's job.
    bool subtitleFound() const { return m_subtitleFound; }

private:
    using Search = std::function<VLURLTaskPtr(std::function<void(const QList<VLOpenSubtitlesSubtitleInfo> &)>,
                                              std::function<void(const VLError &)>)>;

    // Runs the search and the download of its first entry within `limit`;
    // the downloaded file, or an empty address.
    QUrl searchAndDownload(const std::shared_ptr<VLOpenSubtitlesClient> &client,
                           const VLOpenSubtitlesTimeLimitPtr &limit, const Search &search);
    // Attaches the file to the video's job on the main thread; true when the
    // job gained a track.
    bool attach(const std::shared_ptr<VLVideo> &video, const QUrl &file);

    std::weak_ptr<VLVideo> m_video;
    QString m_language;
    std::atomic<bool> m_subtitleFound = false;
};
