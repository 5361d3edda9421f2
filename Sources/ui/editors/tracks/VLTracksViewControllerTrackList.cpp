#include "ui/editors/tracks/VLTracksViewController.h"

#include "base/platform/VLMainThread.h"
#include "base/platform/VLOperation.h"
#include "core/controller/VLFailureReport.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/search/VLSubtitleSearchViewController.h"
#include "ui/mainwindow/VLFileChooser.h"

#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

// Changes to the video's list of tracks: subtitle files added, subtitles
// searched for, tracks and downloads removed.

void VLTracksViewController::add()
{
    VLEditorSupport::commitEditing(this);
    if (!canChangeTracks())
        return;
    QPointer<VLTracksViewController> self(this);
    VLFileChooser::shared()->chooseFile(window(), tr("Subtitle Files"), VLVideo::supportedSubtitleExtensions(),
                                        [self](const QList<QUrl> &urls) {
                                            if (self)
                                                self->attachSubtitleFiles(urls);
                                        });
}

void VLTracksViewController::attachSubtitleFiles(const QList<QUrl> &urls)
{
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        const QString suffix = QFileInfo(url.toLocalFile()).suffix();
        if (url.isLocalFile() && VLVideo::supportedSubtitleExtensions().contains(suffix))
            files.append(url);
    }
    if (files.isEmpty() || !canChangeTracks())
        return;
    // Read in the background (reading waits on their drive), attached here
    // to the video's job if it still takes them; the files that could not be
    // read are told in one message.
    const std::weak_ptr<VLVideo> weak = m_video;
    VLDispatchQueue::global()->async([weak, files] {
        QList<VLJob::RefusedFile> refused;
        const QList<std::shared_ptr<VLMovie>> read = VLJob::readSubtitleFiles(files, &refused);
        VLMainThread::runAsync([weak, read, refused] {
            VLFailureReport failures(tr("\u201c%1\u201d could not be read: %2"), tr("These files could not be read:"));
            for (const VLJob::RefusedFile &file : refused)
                failures.add(QDir::toNativeSeparators(file.url.toLocalFile()), file.reason);
            if (const QString message = failures.takeMessage(); !message.isEmpty())
                VLUserPrompt::shared()->presentError(message);
            const std::shared_ptr<VLVideo> video = weak.lock();
            const std::shared_ptr<VLJob> job = video ? video->job() : nullptr;
            if (job && job->canAttachSubtitles() && VLEditorSupport::canEditVideo(video) && !read.isEmpty())
                job->attachSubtitleTracks(read);
        });
    });
}

void VLTracksViewController::search()
{
    VLEditorSupport::commitEditing(this);
    if (!canChangeTracks())
        return;
    // Opened anew on every click; it deletes itself when it closes.
    auto *popover = new VLSubtitleSearchViewController(this, this);
    popover->showRelativeTo(m_searchButton);
    emit searchRequested(m_searchButton);
}

void VLTracksViewController::removeTrack(int index)
{
    // A title still being typed is written before the rows are made anew.
    VLEditorSupport::commitEditing(this);
    const std::shared_ptr<VLTrackJob> removed = trackJob(index);
    const std::shared_ptr<VLTrack> destination = removed ? removed->destination() : nullptr;
    if (!removed || !canChangeTracks() || std::dynamic_pointer_cast<VLVideoTrack>(removed->source()))
        return;
    if (destination && destination->codec_id() == CodecAAC && !m_canRemoveAACTrack)
        return;
    m_video->job()->removeTrackJob(removed);
    // The header holding the sender goes with the refresh; let its click end first.
    QTimer::singleShot(0, this, &VLTracksViewController::updateUI);
}

void VLTracksViewController::removeDownload(int index)
{
    VLEditorSupport::commitEditing(this);
    const std::shared_ptr<VLOperation> removed = index >= 0 && index < m_downloads.size() ? m_downloads.at(index)
                                                                                        : nullptr;
    if (!removed || !m_video || !m_video->subtitleOperations().contains(removed))
        return;
    // The video drops it from its list when the cancelled operation ends;
    // until then it is hidden here.
    m_removedDownloads.append(removed);
    removed->cancel();
    // The header holding the sender goes with the refresh; let its click end first.
    QTimer::singleShot(0, this, &VLTracksViewController::updateUI);
}
