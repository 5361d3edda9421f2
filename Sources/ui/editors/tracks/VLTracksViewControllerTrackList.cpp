#include "ui/editors/tracks/VLTracksViewController.h"

#include "base/platform/VLOperation.h"
#include "base/files/VLSupportedTypes.h"
#include "core/controller/VLFailureReport.h"
#include "core/video/VLDroppedFiles.h"
#include "core/video/VLVideo.h"
#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/search/VLSubtitleSearchViewController.h"
#include "ui/mainwindow/VLFileChooser.h"

#include "VLUserPrompt.h"

#include <VLMedia/VLJob.h>
#include <VLMedia/VLTrackJob.h>
#include <VLMedia/VLVideoTrack.h>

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
    // Read in the background (reading waits on their drive), attached to the
    // video if it still takes them once read; every file not attached is
    // told, with why, in one message.
    const auto tell = [](const QList<VLDroppedFiles::Refused> &refused) {
        if (const QString message = VLDroppedFiles::notAddedMessage(refused); !message.isEmpty())
            VLUserPrompt::shared()->presentError(message);
    };
    QList<QUrl> files;
    QList<VLDroppedFiles::Refused> others;
    for (const QUrl &url : urls) {
        if (url.isLocalFile() && VLSupportedTypes::hasExtension(url.toLocalFile(), VLSupportedTypes::subtitleExtensions()))
            files.append(url);
        else
            others.append({url, tr("it is not a subtitle file.")});
    }
    if (!others.isEmpty())
        tell(others);
    if (files.isEmpty() || !m_video)
        return;
    VLDroppedFiles::readAndApply(m_video, files, tell);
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
