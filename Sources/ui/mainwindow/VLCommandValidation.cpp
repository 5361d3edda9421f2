/*
 * Answers from a snapshot of plain facts which commands are enabled, what the pause item says and
 * which files a reveal shows. Nothing here reads a video or keeps state between calls, so an
 * answer is only as fresh as the State handed in. Rules over the selection mostly ask whether at
 * least one video qualifies, while the rules over new videos ask it of the whole list.
 */
#include "ui/mainwindow/VLCommandValidation.h"

#include <QCoreApplication>

#include <algorithm>

namespace VLCommandValidation {

namespace {

template <typename Predicate>
bool any(const QList<VideoFacts> &videos, Predicate predicate)
{
    return std::any_of(videos.cbegin(), videos.cend(), predicate);
}

template <typename Predicate>
bool all(const QList<VideoFacts> &videos, Predicate predicate)
{
    // True for an empty list, so callers that need at least one video test isEmpty() first.
    return std::all_of(videos.cbegin(), videos.cend(), predicate);
}

bool editableAndNew(const VideoFacts &video)
{
    return video.editable && video.status == 0;
}

// A video whose conversion failed or was stopped can be started again.
bool restartable(const VideoFacts &video)
{
    return video.editable && (video.status == 6 || video.status == 7);
}

} // namespace

bool isEnabled(Command command, const State &state)
{
    switch (command) {
    case Command::Add:
        return !state.sheetOpen;
    case Command::Start:
        // Two independent ways in: every pending video is ready, or some selected one can be
        // started again. With one pending video not editable and a selected one of status 6, the
        // first half fails and the second still enables Start.
        return (!state.pending.isEmpty() && all(state.pending, editableAndNew)) || any(state.selected, restartable);
    case Command::Pause:
        return state.processingCount > 0;
    case Command::Stop:
        // A start that waits can be stopped from either view, but a video of status 1 to 4 only
        // while the queue is shown.
        return any(state.selected, [](const VideoFacts &v) { return v.startWaits; }) ||
               (state.queueVisible && any(state.selected, [](const VideoFacts &v) { return v.status >= 1 && v.status <= 4; }));
    case Command::RefreshMetadata:
        // At most 0 takes in videos without a job (-1) as well as new ones; the next rule is its
        // mirror, for videos that are not editable.
        return any(state.selected, [](const VideoFacts &v) { return v.editable && v.status <= 0; });
    case Command::StopLoadingMetadata:
        return any(state.selected, [](const VideoFacts &v) { return !v.editable && v.status <= 0; });
    case Command::ShowFile:
        // Leaves out status 2 to 4, the same ones locationsToReveal skips. URLs are not looked at
        // here, so the command can be enabled while the list to reveal comes out empty.
        return any(state.selected, [](const VideoFacts &v) { return v.status <= 1 || v.status >= 5; });
    case Command::ShowTrack:
        return any(state.selected, [](const VideoFacts &v) { return v.hasTrack; });
    case Command::PreviousVideo:
    case Command::NextVideo:
    case Command::SelectAllVideos:
        return state.arrangedCount > 0;
    case Command::Remove:
        return !state.selected.isEmpty();
    case Command::PerformFindPanelAction:
        return !state.selected.isEmpty() && all(state.selected, editableAndNew);
    case Command::SelectAll:
    case Command::ToggleQueue:
    case Command::ToggleSidebar:
    case Command::SwitchSidebar:
    case Command::ShowDetails:
    case Command::ShowMetaData:
    case Command::ShowChapters:
    case Command::ShowTracks:
    case Command::ZoomIn:
    case Command::ZoomOut:
        return true;
    }
    // Reached only by a value outside the enumerators. Having no default case lets the compiler
    // warn when a new command is missing above.
    return true;
}

QString pauseTitle(bool paused)
{
    return paused ? QCoreApplication::translate("VLMainView", "Resume") : QCoreApplication::translate("VLMainView", "Pause");
}

QList<QUrl> locationsToReveal(const QList<VideoFacts> &selected)
{
    QList<QUrl> urls;
    for (const VideoFacts &video : selected) {
        QUrl url;
        // Selected videos of status 5, 3 and 0 give the first one's output and the last one's
        // source; the middle one leaves the URL empty and is dropped below.
        if (video.status == 5)
            url = video.outputURL;
        else if (video.status <= 1 || video.status >= 6)
            url = video.fileURL;
        if (!url.isEmpty())
            urls.append(url);
    }
    return urls;
}

} // namespace VLCommandValidation
